import QtQuick
import OrvantaSetup

// One figure of the machine: a pictogram, a small label and the value.
Row {
    id: item

    property string icon
    property string label
    property string value

    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: label + ": " + value

    Pictogram {
        anchors.verticalCenter: parent.verticalCenter
        name: item.icon
        color: Theme.secondaryText
        size: 18
    }

    Column {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0

        StatusText {
            text: item.label
            textStyle: "smallestCaption"
            secondary: true
        }

        StatusText {
            text: item.value
            monospaced: true
        }
    }
}
