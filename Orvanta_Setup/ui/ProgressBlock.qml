import QtQuick
import QtQuick.Controls
import OrvantaSetup

// A large determinate bar; values outside 0…1 are drawn at the nearer end.
ProgressBar {
    id: bar

    from: 0
    to: 1
    implicitHeight: 10

    background: Rectangle {
        implicitHeight: 10
        radius: 5
        color: Qt.rgba(1, 1, 1, 0.1)
    }

    contentItem: Item {
        implicitHeight: 10

        Rectangle {
            width: parent.width * Math.max(0, Math.min(1, bar.position))
            height: parent.height
            radius: 5
            color: Theme.accent
        }
    }
}
