import QtQuick
import QtQuick.Layouts
import OrvantaSetup

SetupScreen {
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        spacing: 12

        BusySpinner {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            Accessible.name: "Checking for release information"
        }

        StatusText {
            Layout.alignment: Qt.AlignHCenter
            text: "Checking for release information…"
        }
    }
}
