import QtQuick
import OrvantaSetup

// The fixed header: logo, title with its badge, tagline and, once a manifest is there, the
// release version at the trailing edge.
Rectangle {
    id: header

    property string versionText

    color: "black"
    implicitWidth: 16 + logo.width + 14 + titles.width + 14 + version.implicitWidth + 16
    implicitHeight: Math.max(logo.height, titles.height, version.visible ? version.height : 0) + 28

    AppLogo {
        id: logo
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
    }

    Column {
        id: titles
        anchors.left: logo.right
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Row {
            spacing: 6

            StatusText {
                text: "Orvanta"
                color: "white"
                textStyle: "headline"
                font.pixelSize: 22
                wrapMode: Text.NoWrap
            }

            // The badge: regular weight, so the header needs one bold face only.
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: badge.implicitWidth + 12
                implicitHeight: badge.implicitHeight + 4
                radius: 4
                color: Qt.rgba(1.0, 0.18, 0.53, 0.15)

                StatusText {
                    id: badge
                    anchors.centerIn: parent
                    text: "Setup"
                    color: Theme.accent
                    textStyle: "caption"
                    wrapMode: Text.NoWrap
                }
            }
        }

        StatusText {
            text: "Local AI, installed with care"
            color: Theme.tagline
            textStyle: "caption"
            wrapMode: Text.NoWrap
        }
    }

    // At the trailing edge; the room between is free.
    StatusText {
        id: version
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        visible: header.versionText.length > 0
        text: header.versionText
        secondary: true
        monospaced: true
        wrapMode: Text.NoWrap
        Accessible.name: "Version " + header.versionText.substring(1)
    }

    // The accent rule along the bottom edge.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Qt.rgba(1.0, 0.18, 0.53, 0.25)
    }
}
