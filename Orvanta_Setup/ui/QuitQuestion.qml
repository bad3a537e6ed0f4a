import QtQuick
import QtQuick.Controls
import OrvantaSetup

// Asked once when the window is closed while work runs that the close would cut short.
Dialog {
    id: dialog

    objectName: "quitQuestion"
    property string question
    signal quitConfirmed()
    // While it is shown, Return belongs to it.
    signal shownChanged(bool shown)
    onVisibleChanged: shownChanged(visible)

    title: "Quit Orvanta Setup?"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: 420

    StatusText {
        width: dialog.availableWidth
        text: dialog.question
    }

    standardButtons: Dialog.Ok | Dialog.Cancel
    Component.onCompleted: {
        standardButton(Dialog.Ok).text = "Quit";
        standardButton(Dialog.Cancel).text = "Keep Open";
    }

    onAccepted: quitConfirmed()
}
