// OpenSSL's EVP interface keeps a digest's state opaque and offers no way to export it. The
// low-level SHA256_CTX (deprecated in OpenSSL 3, still exported by libcrypto) is a plain structure
// whose chaining words and bit count are all that continue a digest at a block boundary, and its
// SHA256_Update runs the same block function (with the CPU's SHA instructions) as EVP's SHA-256.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "Sha256State.h"

#include "CryptoLibrary.h"

#include <openssl/sha.h>

#include <algorithm>

namespace {

struct LowLevelSha256
{
    decltype(&SHA256_Init) init = nullptr;
    decltype(&SHA256_Update) update = nullptr;
    decltype(&SHA256_Final) final = nullptr;

    bool isLoaded() const { return init && update && final; }
};

const LowLevelSha256& sha256()
{
    static const LowLevelSha256 functions = [] {
        LowLevelSha256 loaded;
        crypto_library::resolve("SHA256_Init", loaded.init);
        crypto_library::resolve("SHA256_Update", loaded.update);
        crypto_library::resolve("SHA256_Final", loaded.final);
        return loaded.isLoaded() ? loaded : LowLevelSha256{};
    }();
    return functions;
}

} // namespace

struct Sha256State::Context
{
    SHA256_CTX context{};
};

Sha256State::Sha256State() : m_context(std::make_unique<Context>())
{
    reset();
}

Sha256State::~Sha256State() = default;
Sha256State::Sha256State(Sha256State&&) noexcept = default;
Sha256State& Sha256State::operator=(Sha256State&&) noexcept = default;

bool Sha256State::isUsable() const
{
    return sha256().isLoaded();
}

void Sha256State::reset()
{
    m_bytes = 0;
    m_context->context = SHA256_CTX{};
    if (sha256().isLoaded())
        sha256().init(&m_context->context);
}

bool Sha256State::restore(const Saved& saved)
{
    reset();
    if (saved.bytes % blockSize != 0)
        return false;
    SHA256_CTX& context = m_context->context;
    std::copy(saved.words.begin(), saved.words.end(), context.h);
    const std::uint64_t bits = saved.bytes * 8;
    context.Nl = static_cast<SHA_LONG>(bits & 0xffffffffU);
    context.Nh = static_cast<SHA_LONG>(bits >> 32);
    context.num = 0;
    m_bytes = saved.bytes;
    return true;
}

void Sha256State::update(const void* data, std::size_t size)
{
    sha256().update(&m_context->context, data, size);
    m_bytes += size;
}

std::optional<Sha256State::Saved> Sha256State::save() const
{
    if (m_bytes % blockSize != 0 || m_context->context.num != 0)
        return std::nullopt;
    Saved saved;
    std::copy(std::begin(m_context->context.h), std::end(m_context->context.h), saved.words.begin());
    saved.bytes = m_bytes;
    return saved;
}

std::string Sha256State::hex() const
{
    SHA256_CTX copy = m_context->context;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    sha256().final(digest, &copy);
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * SHA256_DIGEST_LENGTH);
    for (const unsigned char byte : digest) {
        text += hexDigits[byte >> 4];
        text += hexDigits[byte & 0x0f];
    }
    return text;
}
