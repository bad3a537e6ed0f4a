import QtQuick
import QtQuick.Layouts
import OrvantaSetup

// The transfer's figures; Return does nothing here.
SetupScreen {
    id: screen

    implicitWidth: column.implicitWidth + 16
    implicitHeight: column.implicitHeight + 16

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 8
        spacing: 12

        ProgressBlock {
            objectName: "downloadBar"
            Layout.fillWidth: true
            value: screen.model.downloadFraction
            Accessible.name: "Download progress"
        }

        RowLayout {
            Layout.fillWidth: true

            StatusText {
                text: screen.model.downloadSizeText
                monospaced: true
            }

            Item {
                Layout.fillWidth: true
            }

            StatusText {
                text: screen.model.percentText
                monospaced: true
            }
        }

        // While the transfer keeps failing, one calm line in place of the figures.
        RowLayout {
            visible: screen.model.retryText.length > 0
            Layout.fillWidth: true
            spacing: 6

            Pictogram {
                name: "arrow.clockwise"
                color: Theme.secondaryText
                size: 12
            }

            StatusText {
                Layout.fillWidth: true
                text: screen.model.retryText
                textStyle: "caption"
                secondary: true
            }
        }

        RowLayout {
            visible: screen.model.retryText.length === 0
            Layout.fillWidth: true

            StatusText {
                text: screen.model.speedText
                textStyle: "caption"
                secondary: true
            }

            Item {
                Layout.fillWidth: true
            }

            StatusText {
                text: screen.model.remainingText
                textStyle: "caption"
                secondary: true
            }
        }

        RowLayout {
            Layout.fillWidth: true

            Item {
                Layout.fillWidth: true
            }

            SetupButton {
                text: "Pause"
                onClicked: screen.model.requestPause()
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
