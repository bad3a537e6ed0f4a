import QtQuick
import OrvantaSetup

// An indeterminate activity indicator: a ring of dots fading towards its tail, turned by the
// scene graph's animator (it keeps turning while the main thread is busy).
Item {
    id: spinner

    property bool running: true

    implicitWidth: 40
    implicitHeight: 40
    Accessible.role: Accessible.Animation
    Accessible.name: "Busy"

    Item {
        id: ring
        anchors.fill: parent
        visible: spinner.running

        Repeater {
            model: 8

            // Placed on the ring around the centre of the item that holds them.
            Rectangle {
                required property int index
                readonly property real angle: index * Math.PI / 4
                readonly property real dot: parent.width / 7
                x: parent.width / 2 + (parent.width / 2 - dot) * Math.sin(angle) - dot / 2
                y: parent.height / 2 - (parent.height / 2 - dot) * Math.cos(angle) - dot / 2
                width: dot
                height: dot
                radius: dot / 2
                color: Theme.secondaryText
                opacity: 0.2 + 0.8 * index / 7
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.running && spinner.visible
        }
    }
}
