import QtQuick
import QtQuick.Layouts
import OrvantaSetup

ResultScreen {
    id: screen

    defaultButton: quit
    symbol: "checkmark.circle.fill"
    symbolColor: Theme.green
    headline: "Orvanta is installed"
    explanation: presenter.installedCallout

    // The model source just saved with the form, so that leaving it is seen to have worked.
    RowLayout {
        objectName: "modelSourceSaved"
        visible: screen.presenter.modelSourceSavedText.length > 0
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: parent.width
        spacing: 6

        Pictogram {
            Layout.alignment: Qt.AlignVCenter
            name: "checkmark.circle.fill"
            color: Theme.green
            size: 14
            Accessible.ignored: true
        }

        StatusText {
            Layout.fillWidth: true
            text: screen.presenter.modelSourceSavedText
            Accessible.role: Accessible.StatusBar
        }
    }

    // Where the kept package lies, with a way to it; never the default button.
    RowLayout {
        visible: screen.presenter.keptPackageCaption.length > 0
        Layout.fillWidth: true
        spacing: 8

        StatusText {
            Layout.fillWidth: true
            text: screen.presenter.keptPackageCaption
            textStyle: "caption"
            secondary: true
            // Lines break after a path's separators; only a name wider than the line is cut.
            wrapMode: Text.Wrap
        }

        SetupButton {
            text: "Open Folder"
            onClicked: Qt.openUrlExternally(screen.presenter.keptPackageFolder)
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
