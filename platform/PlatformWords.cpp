/*
 * Builds the two fixed sets of platform wording, each once, on the first call of its function, and
 * hands out a reference that stays valid until the program exits.
 */
#include "PlatformWords.h"

namespace platform {

const PlatformWords& PlatformWords::macOS()
{
    // Values are matched to the fields by position, and all are strings, so a swapped pair would
    // still compile. Both sets must follow the struct's declaration order.
    static const PlatformWords words{
        QStringLiteral("This Mac"),
        QStringLiteral("Recommended for this Mac"),
        QStringLiteral("The package must be signed and use the standard macOS installer format."),
        QStringLiteral("Launch it from your Applications folder."),
        QStringLiteral("the macOS Keychain"),
        QStringLiteral("Could not save API key to Keychain: "),
        QStringLiteral("Keychain error "),
        QStringLiteral("https://…/Orvanta-X.Y.Z-full.pkg"),
    };
    return words;
}

const PlatformWords& PlatformWords::linuxDesktop()
{
    // The error prefixes end in a space so that detail can be appended directly.
    static const PlatformWords words{
        QStringLiteral("This computer"),
        QStringLiteral("Recommended for this computer"),
        QStringLiteral("The package must be a Debian package (.deb) for this system."),
        QStringLiteral("Launch it from your applications menu."),
        QStringLiteral("your system keyring"),
        QStringLiteral("Could not save API key to the keyring: "),
        QStringLiteral("Keyring error "),
        QStringLiteral("https://…/Orvanta-X.Y.Z-full.deb"),
    };
    return words;
}

} // namespace platform
