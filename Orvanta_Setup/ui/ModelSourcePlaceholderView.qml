import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvantaSetup

// Stands in for the model-source form until it is part of the program: "Done" goes back to the
// installed screen, as the form's own end does.
ResultScreen {
    id: screen

    defaultButton: done
    symbol: "brain.head.profile"
    symbolColor: Theme.accent
    headline: "Model source"
    explanation: "A model source can be added from Orvanta itself."

    Button {
        id: done
        Layout.alignment: Qt.AlignHCenter
        highlighted: true
        text: "Done"
        onClicked: screen.model.finishModelSourceForm()
    }
}
