pragma Singleton
import QtQuick

// The window's colours and the text styles of the screens.
QtObject {
    readonly property color accent: Qt.rgba(1.0, 0.18, 0.53, 1.0)
    readonly property color tagline: Qt.rgba(0.0, 0.94, 1.0, 1.0)
    readonly property color green: "#32d74b"
    readonly property color orange: "#ff9f0a"
    readonly property color gray: "#8e8e93"
    readonly property color primaryText: "#f2f2f2"
    readonly property color secondaryText: "#a6a6ab"
    readonly property color windowBackground: "#1e1e20"

    readonly property int headline: 15
    // Also the application font's size (DesktopFonts::bodyPixelSize), for texts without a style.
    readonly property int callout: 13
    readonly property int caption: 11
    // As on the desktop the screens were drawn for, where the smallest caption is as large as the
    // caption: the two share one font, which the choice screen would otherwise load for two labels.
    readonly property int smallestCaption: 11
    readonly property string monospace: "DejaVu Sans Mono"
    // The desktop's own text font, as a plain text item gets it (read from the application rather
    // than from a text item, which would load a font of a size no screen uses).
    readonly property string proportional: Application.font.family
}
