import QtQuick
import QtQuick.Controls
import OrvantaSetup

// The installer's log lines, selectable, at most 160 high. While shown it follows the newest line
// whenever the log changes; each time it is opened it starts at its top until the next line.
Rectangle {
    id: frame

    required property InstallLogModel log

    implicitHeight: Math.min(160, list.contentHeight + 12)
    radius: 6
    color: Qt.rgba(0, 0, 0, 0.25)
    clip: true

    ListView {
        id: list
        objectName: "installLogList"
        anchors.fill: parent
        anchors.margins: 6
        model: frame.log
        spacing: 2
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        Accessible.role: Accessible.List
        Accessible.name: "Installer log"

        delegate: TextEdit {
            required property string line
            width: ListView.view.width - 10
            text: line
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.secondaryText
            selectionColor: Theme.accent
            font.family: Theme.monospace
            font.pixelSize: 10
            Accessible.role: Accessible.StaticText
            Accessible.name: line
        }
    }

    onVisibleChanged: {
        if (visible)
            list.positionViewAtBeginning();
    }

    Connections {
        target: frame.log
        enabled: frame.visible
        function onLinesChanged() {
            if (list.count > 0)
                list.positionViewAtEnd();
        }
    }
}
