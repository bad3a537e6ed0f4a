import QtQuick
import QtQuick.Layouts
import OrvantaSetup

// An orange warning with its triangle, on a faint orange ground.
Rectangle {
    id: box

    property string text

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 20
    radius: 8
    color: Qt.rgba(1.0, 0.62, 0.04, 0.08)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        Pictogram {
            name: "exclamationmark.triangle.fill"
            color: Theme.orange
            size: 16
            Accessible.role: Accessible.Graphic
            Accessible.name: "Warning"
        }

        StatusText {
            Layout.fillWidth: true
            text: box.text
            secondary: true
        }
    }
}
