import QtQuick
import OrvantaSetup

// An orange warning with its triangle, on a faint orange ground. Give it a width; its height is
// what the text needs at that width.
Rectangle {
    id: box

    property string text

    implicitWidth: triangle.width + 8 + message.implicitWidth + 20
    implicitHeight: Math.max(triangle.height, message.height) + 20
    radius: 8
    color: Qt.rgba(1.0, 0.62, 0.04, 0.08)

    Pictogram {
        id: triangle
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        name: "exclamationmark.triangle.fill"
        color: Theme.orange
        size: 16
        Accessible.role: Accessible.Graphic
        Accessible.name: "Warning"
    }

    StatusText {
        id: message
        anchors.left: triangle.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: box.text
        secondary: true
    }
}
