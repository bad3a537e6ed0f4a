import QtQuick
import QtQuick.Layouts
import OrvantaSetup

// The installation under way: a spinner until the installer reports a fraction, then its bar;
// the elapsed time, renewed as each second passes. No button, so Return does nothing here.
SetupScreen {
    id: screen

    implicitWidth: column.implicitWidth + 16
    implicitHeight: column.implicitHeight + 16

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: parent.width - 16
        spacing: 16

        BusySpinner {
            objectName: "installSpinner"
            visible: !screen.model.installHasReceivedFraction
            running: visible
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            Accessible.name: "Installing"
        }

        ProgressBlock {
            objectName: "installBar"
            visible: screen.model.installHasReceivedFraction
            Layout.fillWidth: true
            value: screen.model.installProgress
            Accessible.name: "Installation progress"
        }

        StatusText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: screen.model.installMessage
        }

        StatusText {
            visible: screen.model.installHasReceivedFraction
            Layout.alignment: Qt.AlignHCenter
            text: screen.presenter.installPercentText
            monospaced: true
            secondary: true
        }

        StatusText {
            visible: screen.presenter.hasInstallStartTime
            Layout.alignment: Qt.AlignHCenter
            text: screen.presenter.elapsedText
            textStyle: "caption"
            monospaced: true
            secondary: true
        }

        DisclosureGroup {
            objectName: "logGroup"
            Layout.fillWidth: true
            label: "Show installer log"
            contentSource: "InstallerLogView.qml"
            contentProperties: ({ log: screen.presenter.installLog })
        }

        StatusText {
            Layout.alignment: Qt.AlignHCenter
            text: "This can take a few minutes. Do not quit the app."
            textStyle: "caption"
            secondary: true
        }
    }
}
