#pragma once
// The release manifest's signature: an Ed25519 signature over the manifest file's exact bytes,
// published beside it as base64 text. Pure functions; safe from any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace ManifestSignature {

inline constexpr qsizetype publicKeyBytes = 32;
inline constexpr qsizetype signatureBytes = 64;
// A signature file is 88 characters of base64; anything beyond this is not one.
inline constexpr qint64 maximumFileBytes = 1024;

// The 32 raw key bytes from their base64 text (44 characters), or nothing for any other text.
std::optional<QByteArray> decodePublicKey(QByteArrayView base64);
// The 64 signature bytes from a signature file: base64, with line breaks and blanks anywhere in it
// ignored (`base64` without -w0 wraps at 76 columns, an editor may add a final line break).
// Nothing for anything else.
std::optional<QByteArray> decodeFile(QByteArrayView content);

// Whether `signature` is the Ed25519 signature of exactly `message` by `publicKey` (raw bytes).
// False as well when the key or signature has the wrong length or libcrypto cannot be loaded:
// whatever cannot be checked is not trusted.
bool verify(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey);

} // namespace ManifestSignature
