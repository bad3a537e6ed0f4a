import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvantaSetup

// A segmented picker: one segment per text, exactly one selected. One Tab stop; Left and Right
// (or a click) choose a segment. `activated` reports the user's choice, never a bound change.
FocusScope {
    id: control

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
        border.width: control.activeFocus ? 2 : 1
        border.color: control.activeFocus ? Theme.accent : Qt.rgba(0.56, 0.56, 0.58, 0.3)
    }

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 0

        Repeater {
            model: control.segments

            AbstractButton {
                id: segment
                required property int index
                required property string modelData
                readonly property bool selected: index === control.currentIndex

                focusPolicy: Qt.NoFocus
                Layout.preferredWidth: Math.max(implicitWidth, 96)
                padding: 5
                leftPadding: 12
                rightPadding: 12
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData
                Accessible.checkable: true
                Accessible.checked: selected
                onClicked: {
                    control.forceActiveFocus(Qt.MouseFocusReason);
                    control.choose(index);
                }

                background: Rectangle {
                    radius: 5
                    color: segment.selected ? Theme.accent : (segment.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent")
                }

                contentItem: Label {
                    text: segment.modelData
                    horizontalAlignment: Text.AlignHCenter
                    color: segment.selected ? "#ffffff" : Theme.primaryText
                    font.pixelSize: Theme.callout
                }
            }
        }
    }
}
