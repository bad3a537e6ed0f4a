#pragma once
// Incremental SHA-256 through OpenSSL's EVP interface, with no Qt in it: the verifier and the
// administrator helper (which runs as root and links nothing it does not need) share it. libcrypto
// is loaded when the first digest is made.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class Sha256Digest
{
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    // False when libcrypto cannot be loaded or offers no SHA-256; then nothing else may be called.
    bool isUsable() const { return m_usable; }
    void update(const void* data, std::size_t size);
    // The digest of everything passed to update, as 64 lower-case hexadecimal digits. Call once.
    std::string finalHex();

    // The one rule for a digest written as text, wherever one is checked (the model, the
    // installation's arguments, the administrator helper): exactly 64 hexadecimal digits, in
    // either case.
    static bool isHexDigest(std::string_view text);
    // Whether two texts name the same digest: both are digests and equal but for case. An empty
    // or malformed text matches nothing, so that nothing is ever installed without a real match.
    static bool sameHexDigest(std::string_view a, std::string_view b);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
    bool m_usable = false;
};
