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
            value: screen.presenter.downloadFraction
            Accessible.name: "Download progress"
        }

        RowLayout {
            Layout.fillWidth: true

            StatusText {
                text: screen.presenter.downloadSizeText
                monospaced: true
            }

            Item {
                Layout.fillWidth: true
            }

            StatusText {
                text: screen.presenter.percentText
                monospaced: true
            }
        }

        // While the transfer keeps failing, one calm line in place of the figures.
        RowLayout {
            visible: screen.presenter.retryText.length > 0
            Layout.fillWidth: true
            spacing: 6

            Pictogram {
                name: "arrow.clockwise"
                color: Theme.secondaryText
                size: 12
            }

            StatusText {
                Layout.fillWidth: true
                text: screen.presenter.retryText
                textStyle: "caption"
                secondary: true
            }
        }

        RowLayout {
            visible: screen.presenter.retryText.length === 0
            Layout.fillWidth: true

            StatusText {
                text: screen.presenter.speedText
                textStyle: "caption"
                secondary: true
            }

            Item {
                Layout.fillWidth: true
            }

            StatusText {
                text: screen.presenter.remainingText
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
