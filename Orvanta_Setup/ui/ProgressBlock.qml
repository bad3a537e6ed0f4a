import QtQuick
import OrvantaSetup

// A large determinate bar; values outside 0…1 are drawn at the nearer end.
Rectangle {
    id: bar

    property real value: 0
    readonly property real position: Math.max(0, Math.min(1, value))

    implicitHeight: 10
    radius: 5
    color: Qt.rgba(1, 1, 1, 0.1)
    Accessible.role: Accessible.ProgressBar
    Accessible.description: Math.round(position * 100) + "%"

    Rectangle {
        width: parent.width * bar.position
        height: parent.height
        radius: 5
        color: Theme.accent
    }
}
