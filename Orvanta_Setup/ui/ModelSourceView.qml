import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvantaSetup

// The model-source step: a fresh form each time the phase is entered, whose end ("Skip" or a
// successful save) returns to the installed screen. The form's own fields are drawn by its view.
ResultScreen {
    id: screen

    defaultButton: skip
    symbol: "brain.head.profile"
    symbolColor: Theme.accent
    headline: "Set up a model source (optional)"
    explanation: ""

    OnlineModelSetupView {
        id: form
        onDone: screen.model.finishModelSourceForm()
    }

    Button {
        id: skip
        Layout.alignment: Qt.AlignHCenter
        highlighted: true
        enabled: form.skipEnabled
        text: "Skip"
        onClicked: form.skip()
    }
}
