import QtQuick
import OrvantaSetup

// One package to choose: the whole card is the button (a click, or Space while it has the focus).
// Selected and recommended are drawn independently of each other.
Item {
    id: card

    property string kind
    property var texts: ({})
    property bool selected: false
    property bool recommended: false
    signal pressed()

    // Give it a width; its height is what its texts need at that width.
    implicitHeight: content.implicitHeight + 24
    activeFocusOnTab: true
    Accessible.role: Accessible.RadioButton
    Accessible.name: (texts.displayName ?? "") + (recommended ? ", recommended" : "")
    Accessible.description: (texts.summary ?? "") + " " + (texts.sizeText ?? "")
    Accessible.focusable: true
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: card.pressed()

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Space && !event.isAutoRepeat) {
            event.accepted = true;
            card.pressed();
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: card.selected ? Qt.rgba(1.0, 0.18, 0.53, 0.12) : Qt.rgba(0.56, 0.56, 0.58, 0.06)
        border.width: card.activeFocus ? 2.5 : 1.5
        border.color: card.selected || card.activeFocus ? Theme.accent : Qt.rgba(0.56, 0.56, 0.58, 0.3)
    }

    Column {
        id: content
        x: 12
        y: 12
        width: card.width - 24
        spacing: 6

        // The name, then at the trailing edge the recommended mark and the selection mark.
        Item {
            width: content.width
            height: Math.max(name.height, recommendedBadge.visible ? recommendedBadge.height : 0, selectionMark.height)

            StatusText {
                id: name
                width: parent.width - selectionMark.width - 6 - (recommendedBadge.visible ? recommendedBadge.width + 6 : 0)
                anchors.verticalCenter: parent.verticalCenter
                text: card.texts.displayName ?? "—"
                textStyle: "headline"
            }

            Rectangle {
                id: recommendedBadge
                anchors.right: selectionMark.left
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                visible: card.recommended
                implicitWidth: recommendedMark.implicitWidth + 12
                implicitHeight: recommendedMark.implicitHeight + 4
                radius: 4
                color: Qt.rgba(1.0, 0.18, 0.53, 0.2)

                StatusText {
                    id: recommendedMark
                    anchors.centerIn: parent
                    text: "Recommended"
                    textStyle: "caption"
                    wrapMode: Text.NoWrap
                }
            }

            Pictogram {
                id: selectionMark
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                name: card.selected ? "checkmark.circle.fill" : "circle"
                color: card.selected ? Theme.accent : Theme.secondaryText
                size: 18
                Accessible.ignored: true
            }
        }

        StatusText {
            width: content.width
            text: card.texts.summary ?? ""
            textStyle: "caption"
            secondary: true
        }

        StatusText {
            width: content.width
            text: card.texts.sizeText ?? ""
            monospaced: true
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: card.pressed()
    }
}
