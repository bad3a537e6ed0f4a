import QtQuick
import QtQuick.Layouts
import OrvantaSetup

ResultScreen {
    id: screen

    defaultButton: quit
    symbol: "checkmark.circle.fill"
    symbolColor: Theme.green
    headline: "Orvanta is installed"
    explanation: model.installedCallout

    // Where the kept package lies, with a way to it; never the default button.
    RowLayout {
        visible: screen.model.keptPackageCaption.length > 0
        Layout.fillWidth: true
        spacing: 8

        StatusText {
            Layout.fillWidth: true
            text: screen.model.keptPackageCaption
            textStyle: "caption"
            secondary: true
            wrapMode: Text.WrapAnywhere
        }

        SetupButton {
            text: "Open Folder"
            onClicked: Qt.openUrlExternally(screen.model.keptPackageFolder)
        }
    }

    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        spacing: 12

        SetupButton {
            text: "Set up a model source (optional)"
            onClicked: screen.model.showModelSourceForm()
        }

        SetupButton {
            id: quit
            isDefault: true
            text: "Quit"
            onClicked: Qt.quit()
        }
    }
}
