import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvantaSetup

// An orange warning with its triangle, on a faint orange ground.
Pane {
    id: box

    property string text

    padding: 10
    background: Rectangle {
        radius: 8
        color: Qt.rgba(1.0, 0.62, 0.04, 0.08)
    }

    contentItem: RowLayout {
        spacing: 8

        Pictogram {
            name: "exclamationmark.triangle.fill"
            color: Theme.orange
            size: 16
        }

        StatusText {
            Layout.fillWidth: true
            text: box.text
            secondary: true
        }
    }
}
