import QtQuick
import QtQuick.Layouts
import OrvantaSetup

// One figure of the machine: a pictogram, a small label and the value.
RowLayout {
    id: item

    property string icon
    property string label
    property string value

    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: label + ": " + value

    Pictogram {
        name: item.icon
        color: Theme.secondaryText
        size: 18
    }

    ColumnLayout {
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
