import QtQuick
import OrvantaSetup

// The application logo from the resources, or our brain-and-head pictogram in the accent colour
// when the picture is missing or does not load. The glow is drawn behind either.
Item {
    id: logo

    // The header's size, known from the start: the picture is then decoded once, at the size it
    // is drawn, instead of at full size and again when the layout first sizes the logo.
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

    Image {
        id: picture
        anchors.fill: parent
        source: "qrc:/resources/AppLogo.png"
        fillMode: Image.PreserveAspectFit
        sourceSize.width: width * 2
        sourceSize.height: height * 2
        smooth: true
        mipmap: true
    }

    Pictogram {
        anchors.centerIn: logo
        visible: picture.status !== Image.Ready
        name: "brain.head.profile"
        color: Theme.accent
        size: 28
    }
}
