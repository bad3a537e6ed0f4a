import QtQuick
import OrvantaSetup

// The application logo from the resources, or our brain-and-head pictogram in the accent colour
// when the picture is missing or does not load. The glow is drawn behind either: the logo's
// shadow in the accent colour (opacity 0.55, blur radius 12), a picture of its own made by
// resources/render-icons.sh, so that the window does not blur anything while it starts.
Item {
    id: logo

    // The header's size, known from the start: the picture is then decoded once, at the size it
    // is drawn.
    implicitWidth: 42
    implicitHeight: 42
    Accessible.role: Accessible.Graphic
    Accessible.name: "Orvanta logo"

    LogoPicture {
        anchors.centerIn: logo
        // The blur reaches 24 beyond the logo on every side.
        width: logo.width + 48
        height: width
        source: ":/resources/AppLogo-glow.png"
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
