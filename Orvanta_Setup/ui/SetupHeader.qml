import QtQuick
import QtQuick.Controls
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

                Label {
                    text: "Orvanta"
                    color: "white"
                    font.pixelSize: 22
                    font.bold: true
                    Layout.alignment: Qt.AlignBaseline
                }

                Label {
                    text: "Setup"
                    color: Theme.accent
                    font.pixelSize: Theme.smallestCaption
                    font.bold: true
                    leftPadding: 6
                    rightPadding: 6
                    topPadding: 2
                    bottomPadding: 2
                    Layout.alignment: Qt.AlignBaseline
                    background: Rectangle {
                        radius: 4
                        color: Qt.rgba(1.0, 0.18, 0.53, 0.15)
                    }
                }
            }

            Label {
                text: "Local AI, installed with care"
                color: Theme.tagline
                font.pixelSize: Theme.caption
            }
        }

        Item {
            Layout.fillWidth: true
        }

        Label {
            visible: header.versionText.length > 0
            text: header.versionText
            color: Theme.secondaryText
            font.family: Theme.monospace
            font.pixelSize: 12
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
