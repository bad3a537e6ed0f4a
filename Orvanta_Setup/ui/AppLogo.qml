import QtQuick
import OrvantaSetup

// The application logo from the resources, or our brain-and-head pictogram in the accent colour
// when the picture is missing or does not load. The glow is drawn behind either.
Item {
    id: logo

    // The header's size, known from the start: the picture is then decoded once, at the size it
    // is drawn.
    implicitWidth: 42
    implicitHeight: 42
    Accessible.role: Accessible.Graphic
    Accessible.name: "Orvanta logo"

    // The glow: soft rings of the accent colour fading outwards (blur radius 12, opacity 0.55).
    Rectangle {
        anchors.centerIn: logo
        width: logo.width + 6
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 4
        border.color: Qt.rgba(1.0, 0.18, 0.53, 0.16)
    }

    Rectangle {
        anchors.centerIn: logo
        width: logo.width + 14
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 4
        border.color: Qt.rgba(1.0, 0.18, 0.53, 0.09)
    }

    Rectangle {
        anchors.centerIn: logo
        width: logo.width + 22
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 4
        border.color: Qt.rgba(1.0, 0.18, 0.53, 0.04)
    }

    LogoPicture {
        id: picture
        anchors.fill: parent
        source: ":/resources/AppLogo-header.png"
    }

    Pictogram {
        anchors.centerIn: logo
        visible: !picture.ready
        name: "brain.head.profile"
        color: Theme.accent
        size: 28
    }
}
