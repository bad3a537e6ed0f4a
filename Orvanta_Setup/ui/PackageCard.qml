import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvantaSetup

// One package to choose: the whole card is the button. Selected and recommended are drawn
// independently of each other.
AbstractButton {
    id: card

    property string kind
    property var texts: ({})
    property bool selected: false
    property bool recommended: false

    focusPolicy: Qt.StrongFocus
    padding: 12
    Accessible.role: Accessible.RadioButton
    Accessible.name: (texts.displayName ?? "") + (recommended ? ", recommended" : "")
    Accessible.description: (texts.summary ?? "") + " " + (texts.sizeText ?? "")
    Accessible.checkable: true
    Accessible.checked: selected

    background: Rectangle {
        radius: 10
        color: card.selected ? Qt.rgba(1.0, 0.18, 0.53, 0.12) : Qt.rgba(0.56, 0.56, 0.58, 0.06)
        border.width: card.visualFocus ? 2.5 : 1.5
        border.color: card.selected || card.visualFocus ? Theme.accent : Qt.rgba(0.56, 0.56, 0.58, 0.3)
    }

    contentItem: ColumnLayout {
        spacing: 6

        RowLayout {
            Layout.fillWidth: true

            StatusText {
                Layout.fillWidth: true
                text: card.texts.displayName ?? "—"
                textStyle: "headline"
            }

            Label {
                visible: card.recommended
                text: "Recommended"
                color: Theme.primaryText
                font.pixelSize: Theme.smallestCaption
                font.bold: true
                leftPadding: 6
                rightPadding: 6
                topPadding: 2
                bottomPadding: 2
                background: Rectangle {
                    radius: 4
                    color: Qt.rgba(1.0, 0.18, 0.53, 0.2)
                }
            }

            Pictogram {
                name: card.selected ? "checkmark.circle.fill" : "circle"
                color: card.selected ? Theme.accent : Theme.secondaryText
                size: 18
            }
        }

        StatusText {
            Layout.fillWidth: true
            text: card.texts.summary ?? ""
            textStyle: "caption"
            secondary: true
        }

        StatusText {
            Layout.fillWidth: true
            text: card.texts.sizeText ?? ""
            monospaced: true
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
