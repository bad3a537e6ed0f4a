/*
 * Checks Ed25519 signatures with libcrypto functions that are looked up at run time. The two
 * decoders turn base64 text into raw bytes of a fixed length, and verify() takes such bytes
 * together with the message. Text that does not decode gives nothing; a missing function, a wrong
 * length or a libcrypto error gives false, just like a signature that does not match.
 */
#include "ManifestSignature.h"

#include "CryptoLibrary.h"

#include <openssl/evp.h>

#include <memory>

namespace ManifestSignature {

namespace {

struct Crypto
{
    decltype(&EVP_PKEY_new_raw_public_key) newRawPublicKey = nullptr;
    decltype(&EVP_PKEY_free) freeKey = nullptr;
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_DigestVerifyInit) verifyInit = nullptr;
    decltype(&EVP_DigestVerify) verify = nullptr;

    bool isLoaded() const { return newRawPublicKey && freeKey && newContext && freeContext && verifyInit && verify; }
};

// Looks the functions up once, on the first call; initialising the static is thread-safe. If one
// is missing the whole table is emptied, so no half-filled table is used.
const Crypto& crypto()
{
    static const Crypto functions = [] {
        Crypto loaded;
        crypto_library::resolve("EVP_PKEY_new_raw_public_key", loaded.newRawPublicKey);
        crypto_library::resolve("EVP_PKEY_free", loaded.freeKey);
        crypto_library::resolve("EVP_MD_CTX_new", loaded.newContext);
        crypto_library::resolve("EVP_MD_CTX_free", loaded.freeContext);
        crypto_library::resolve("EVP_DigestVerifyInit", loaded.verifyInit);
        crypto_library::resolve("EVP_DigestVerify", loaded.verify);
        return loaded.isLoaded() ? loaded : Crypto{};
    }();
    return functions;
}

// Strict base64 of exactly `bytes` bytes.
std::optional<QByteArray> decodeBase64(QByteArrayView text, qsizetype bytes)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    // Padding counts: 88 characters ending in "==" decode to 66 - 2 = 64 bytes, a signature; 44
    // ending in "=" to 33 - 1 = 32, a key.
    if (!decoded || decoded.decoded.size() != bytes)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

std::optional<QByteArray> decodePublicKey(QByteArrayView base64)
{
    return decodeBase64(base64, publicKeyBytes);
}

std::optional<QByteArray> decodeFile(QByteArrayView content)
{
    QByteArray text = content.toByteArray();
    // The strict decoder fails on a blank or line break, so they go first.
    text.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    return decodeBase64(text, signatureBytes);
}

namespace {

bool verifyWithLibrary(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey)
{
    const Crypto& c = crypto();
    if (!c.isLoaded() || signature.size() != signatureBytes || publicKey.size() != publicKeyBytes)
        return false;
    // Both handles are freed on each return path, the context before the key it was set up with.
    const std::unique_ptr<EVP_PKEY, decltype(c.freeKey)> key(
        c.newRawPublicKey(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                          static_cast<size_t>(publicKey.size())),
        c.freeKey);
    const std::unique_ptr<EVP_MD_CTX, decltype(c.freeContext)> context(c.newContext(), c.freeContext);
    if (!key || !context)
        return false;
    // Ed25519 hashes the message itself: no digest is named, and the whole message goes in at once.
    if (c.verifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match; 0 and negative results count as failure.
    return c.verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                    static_cast<size_t>(signature.size()), reinterpret_cast<const unsigned char*>(message.data()),
                    static_cast<size_t>(message.size())) == 1;
}

} // namespace

bool verify(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey)
{
    // A separate function, so that the key and context are already freed when the thread's state
    // is released.
    const bool verified = verifyWithLibrary(message, signature, publicKey);
    // The check runs on a shared thread of a pool.
    crypto_library::releaseThreadState();
    return verified;
}

} // namespace ManifestSignature
