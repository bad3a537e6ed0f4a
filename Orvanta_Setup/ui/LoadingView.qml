import QtQuick
import OrvantaSetup

SetupScreen {
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 12

        BusySpinner {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 48
            height: 48
            Accessible.name: "Checking for release information"
        }

        StatusText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Checking for release information…"
        }
    }
}
