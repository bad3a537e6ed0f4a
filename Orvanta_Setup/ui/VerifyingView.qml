import QtQuick
import QtQuick.Layouts
import OrvantaSetup

// The checksum being computed; Return does nothing here.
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
            Layout.fillWidth: true
            value: screen.model.verifyProgress
            Accessible.name: "Verification progress"
        }

        StatusText {
            Layout.alignment: Qt.AlignHCenter
            text: "Verifying integrity (SHA-256)…"
        }

        StatusText {
            Layout.alignment: Qt.AlignHCenter
            text: screen.presenter.verifyPercentText
            monospaced: true
            secondary: true
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
