#include "Sha256Digest.h"

#include <openssl/evp.h>

#include <array>

struct Sha256Digest::Context
{
    EVP_MD_CTX* evp = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(evp); }
};

Sha256Digest::Sha256Digest() : m_context(std::make_unique<Context>())
{
    m_usable = m_context->evp && EVP_DigestInit_ex(m_context->evp, EVP_sha256(), nullptr) == 1;
}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::update(const void* data, std::size_t size)
{
    EVP_DigestUpdate(m_context->evp, data, size);
}

std::string Sha256Digest::finalHex()
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->evp, digest.data(), &length);
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += hexDigits[digest[i] >> 4];
        hex += hexDigits[digest[i] & 0x0f];
    }
    return hex;
}
