import QtQuick
import QtQuick.Layouts
import OrvantaSetup

// A segmented picker: one segment per text, exactly one selected. One Tab stop; Left and Right
// (or a click) choose a segment. `activated` reports the user's choice, never a bound change.
FocusScope {
    id: picker

    property string label
    property var segments: []
    property int currentIndex: 0
    signal activated(int index)

    implicitWidth: row.implicitWidth + 4
    implicitHeight: row.implicitHeight + 4
    activeFocusOnTab: true
    Accessible.role: Accessible.PageTabList
    Accessible.name: label
    Accessible.description: segments[currentIndex] ?? ""

    function choose(index) {
        if (index < 0 || index >= segments.length || index === currentIndex)
            return;
        currentIndex = index;
        activated(index);
    }

    Keys.onLeftPressed: choose(currentIndex - 1)
    Keys.onRightPressed: choose(currentIndex + 1)

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: Qt.rgba(0.56, 0.56, 0.58, 0.14)
        border.width: picker.activeFocus ? 2 : 1
        border.color: picker.activeFocus ? Theme.accent : Qt.rgba(0.56, 0.56, 0.58, 0.3)
    }

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 0

        // Each segment knows only its own text and state; the picker around it handles the clicks.
        Repeater {
            model: picker.segments.map((text, index) => ({ text: text, selected: index === picker.currentIndex }))

            Rectangle {
                id: segment
                required property int index
                required property var modelData

                implicitWidth: Math.max(caption.implicitWidth + 24, 96)
                implicitHeight: caption.implicitHeight + 10
                radius: 5
                color: segment.modelData.selected ? Theme.accent : "transparent"
                Accessible.role: Accessible.PageTab
                Accessible.name: segment.modelData.text
                Accessible.checkable: true
                Accessible.checked: segment.modelData.selected

                Text {
                    id: caption
                    anchors.centerIn: parent
                    text: segment.modelData.text
                    color: segment.modelData.selected ? "#ffffff" : Theme.primaryText
                    font.pixelSize: Theme.callout
                }
            }
        }

        TapHandler {
            onTapped: eventPoint => {
                const segment = row.childAt(eventPoint.position.x, eventPoint.position.y);
                picker.forceActiveFocus(Qt.MouseFocusReason);
                if (segment && segment.index !== undefined)
                    picker.choose(segment.index);
            }
        }
    }
}
