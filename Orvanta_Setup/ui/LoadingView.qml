import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvantaSetup

SetupScreen {
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        spacing: 12

        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            running: true
            Accessible.name: "Checking for release information"
        }

        StatusText {
            Layout.alignment: Qt.AlignHCenter
            text: "Checking for release information…"
        }
    }
}
