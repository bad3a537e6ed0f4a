#pragma once
// The few user-visible words that name the desktop platform: the machine, the package format, where
// applications are launched from and where secrets are kept. Every screen, message and form takes
// them from here, so a build says what is true on the system it runs on and the sentences around
// these words stay the same everywhere.

#include <QString>

namespace platform {

struct PlatformWords {
    QString thisMachine;           // "This Mac" — the subject of the recommendation sentences
    QString recommendedHeading;    // "Recommended for this Mac"
    QString packageFormatNote;     // the custom-URL note on the package format
    QString launchHint;            // first sentence of the installed screen's callout
    QString secretStore;           // "the macOS Keychain" — where the API key is kept
    QString secretSaveErrorPrefix; // "Could not save API key to Keychain: "
    QString secretErrorPrefix;     // "Keychain error "
    QString customUrlPlaceholder;  // an example package URL in the platform's package format

    // The words of the platform this program was built for (chosen by the build).
    static const PlatformWords& current();
    // Both forms, for tests and for the one place that composes them.
    static const PlatformWords& macOS();
    static const PlatformWords& linuxDesktop();
};

} // namespace platform
