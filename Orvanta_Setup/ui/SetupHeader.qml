import QtQuick
import QtQuick.Layouts
import OrvantaSetup

// The fixed header: logo, title with its badge, tagline and, once a manifest is there, the
// release version at the trailing edge.
Rectangle {
    id: header

    property string versionText

    color: "black"
    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 28

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 14
        anchors.bottomMargin: 14
        spacing: 14

        AppLogo {
            Layout.preferredWidth: 42
            Layout.preferredHeight: 42
        }

        ColumnLayout {
            spacing: 2

            RowLayout {
                spacing: 6

                StatusText {
                    text: "Orvanta"
                    color: "white"
                    textStyle: "headline"
                    font.pixelSize: 22
                    wrapMode: Text.NoWrap
                    Layout.alignment: Qt.AlignBaseline
                }

                // The badge: regular weight, so the header needs one bold face only.
                Rectangle {
                    Layout.alignment: Qt.AlignVCenter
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

        Item {
            Layout.fillWidth: true
        }

        StatusText {
            visible: header.versionText.length > 0
            text: header.versionText
            secondary: true
            monospaced: true
            wrapMode: Text.NoWrap
            Accessible.name: "Version " + header.versionText.substring(1)
        }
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
