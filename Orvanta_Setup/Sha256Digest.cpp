/*
 * Computes a SHA-256 digest piece by piece through libcrypto functions looked up at run time, and
 * checks and compares digests written as text. The constructor creates and initialises a context,
 * update feeds it and finalHex closes it. The function table is shared by all digests, while each
 * digest owns its context. The text checks need neither.
 */
#include "Sha256Digest.h"

#include "CryptoLibrary.h"

#include <openssl/evp.h>

#include <array>

namespace {

struct Crypto
{
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;

    bool isLoaded() const { return newContext && freeContext && sha256 && init && update && final; }
};

const Crypto& crypto()
{
    static const Crypto functions = [] {
        Crypto loaded;
        crypto_library::resolve("EVP_MD_CTX_new", loaded.newContext);
        crypto_library::resolve("EVP_MD_CTX_free", loaded.freeContext);
        crypto_library::resolve("EVP_sha256", loaded.sha256);
        crypto_library::resolve("EVP_DigestInit_ex", loaded.init);
        crypto_library::resolve("EVP_DigestUpdate", loaded.update);
        crypto_library::resolve("EVP_DigestFinal_ex", loaded.final);
        // All or nothing: if one function is not found, the whole table is emptied, so isLoaded()
        // is the only test needed.
        return loaded.isLoaded() ? loaded : Crypto{};
    }();
    return functions;
}

} // namespace

struct Sha256Digest::Context
{
    EVP_MD_CTX* evp = crypto().isLoaded() ? crypto().newContext() : nullptr;
    ~Context()
    {
        if (evp)
            crypto().freeContext(evp);
    }
};

Sha256Digest::Sha256Digest() : m_context(std::make_unique<Context>())
{
    // The order matters: a context exists only if the functions were loaded, so a null pointer is
    // never called. OpenSSL reports success as 1.
    m_usable = m_context->evp && crypto().init(m_context->evp, crypto().sha256(), nullptr) == 1;
}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::update(const void* data, std::size_t size)
{
    crypto().update(m_context->evp, data, size);
}

std::string Sha256Digest::finalHex()
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    crypto().final(m_context->evp, digest.data(), &length);
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half comes first: the byte 0xaf becomes "af".
        hex += hexDigits[digest[i] >> 4];
        hex += hexDigits[digest[i] & 0x0f];
    }
    return hex;
}

bool Sha256Digest::isHexDigest(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

bool Sha256Digest::sameHexDigest(std::string_view a, std::string_view b)
{
    if (!isHexDigest(a) || !isHexDigest(b))
        return false;
    // Hexadecimal digits only: setting the lower-case bit folds 'A'-'F' and leaves the rest.
    for (std::size_t i = 0; i < a.size(); ++i) {
        // 'A' (0x41) becomes 'a' (0x61), while '7' (0x37) already has the bit. Both texts have 64
        // characters here, so the index fits either.
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    }
    return true;
}
