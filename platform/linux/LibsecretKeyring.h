#pragma once
// What the keyring module (LibsecretKeyring.cpp, built on its own) offers the program: libsecret's
// blocking calls, each to be run on the keyring's own thread. The module and the program are built
// together, so the calls pass C++ types.

#include "Keyring.h"

#include <QByteArray>

namespace platform {

struct LibsecretKeyringCalls
{
    KeychainStatus (*update)(const QByteArray& service, const QByteArray& account, const QByteArray& value,
                             bool synchronizable);
    KeychainStatus (*add)(const QByteArray& service, const QByteArray& account, const QByteArray& label,
                          const QByteArray& value, bool synchronizable);
};

// The module's file, beside the administrator helper, and the one symbol it exports.
constexpr const char* libsecretKeyringModule = "orvanta-keyring.so";
constexpr const char* libsecretKeyringEntry = "orvanta_libsecret_keyring_calls";
using LibsecretKeyringEntry = const LibsecretKeyringCalls* (*)();

} // namespace platform
