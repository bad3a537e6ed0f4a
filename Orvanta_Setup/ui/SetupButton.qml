import QtQuick
import OrvantaSetup

// A push button drawn from the window's palette with plain Qt Quick items, so that the screens
// shown at start-up need no controls library. The default button (the one Return presses) is
// filled with the highlight colour; keyboard focus draws a ring around the button. Space presses
// the focused button, as with the desktop's own buttons.
Item {
    id: button

    property string text
    // Drawn as the screen's default button; which button Return presses is the screen's choice.
    property bool isDefault: false
    readonly property bool down: pointer.pressed || spaceHeld
    property bool spaceHeld: false
    signal clicked()

    implicitWidth: Math.max(80, caption.implicitWidth + 28)
    implicitHeight: caption.implicitHeight + 14
    activeFocusOnTab: true
    opacity: enabled ? 1 : 0.45

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: if (button.enabled) button.clicked()

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Space && !event.isAutoRepeat) {
            spaceHeld = true;
            event.accepted = true;
        }
    }
    Keys.onReleased: event => {
        if (event.key === Qt.Key_Space && !event.isAutoRepeat && spaceHeld) {
            spaceHeld = false;
            event.accepted = true;
            button.clicked();
        }
    }
    onActiveFocusChanged: if (!activeFocus) spaceHeld = false

    // The focus ring, outside the button's face.
    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        radius: face.radius + 3
        color: "transparent"
        border.width: 2
        border.color: button.palette.highlight
        visible: button.activeFocus
    }

    Rectangle {
        id: face
        anchors.fill: parent
        radius: 5
        color: button.isDefault ? (button.down ? Qt.darker(button.palette.highlight, 1.25) : button.palette.highlight)
                                : (button.down ? button.palette.mid : button.palette.button)
        border.width: 1
        border.color: button.isDefault ? Qt.darker(button.palette.highlight, 1.3) : button.palette.light
    }

    Text {
        id: caption
        anchors.centerIn: parent
        text: button.text
        color: button.isDefault ? button.palette.highlightedText : button.palette.buttonText
        font.pixelSize: Theme.callout
        font.family: Theme.proportional
        Accessible.ignored: true
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
