import QtQuick
import QtQuick.Layouts
import OrvantaSetup

// A labelled group whose content shows only while it is expanded; collapsed whenever its screen
// is built. The content is a QML file of its own, built the first time the group opens, so a
// screen does not pay for what it shows only on request (nor load what that content imports).
ColumnLayout {
    id: group

    property string label
    property bool expanded: false
    // The content's file, beside this one, and the properties it is built with.
    property string contentSource
    property var contentProperties: ({})

    spacing: 0

    onExpandedChanged: {
        if (expanded && holder.status === Loader.Null)
            holder.setSource(contentSource, contentProperties);
    }

    Item {
        id: toggle
        Layout.fillWidth: true
        implicitWidth: toggleRow.implicitWidth + 4
        implicitHeight: toggleRow.implicitHeight + 4
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: group.label
        Accessible.description: group.expanded ? "expanded" : "collapsed"
        Accessible.focusable: true
        Accessible.onPressAction: group.expanded = !group.expanded

        Keys.onPressed: event => {
            if (event.key === Qt.Key_Space && !event.isAutoRepeat) {
                event.accepted = true;
                group.expanded = !group.expanded;
            }
        }

        Rectangle {
            anchors.fill: parent
            color: "transparent"
            radius: 4
            border.width: toggle.activeFocus ? 1.5 : 0
            border.color: Theme.accent
        }

        RowLayout {
            id: toggleRow
            anchors.fill: parent
            anchors.margins: 2
            spacing: 6

            Pictogram {
                name: "chevron.right"
                color: Theme.secondaryText
                size: 11
                rotation: group.expanded ? 90 : 0
                Accessible.ignored: true
            }

            StatusText {
                Layout.fillWidth: true
                text: group.label
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                Accessible.ignored: true // the toggle carries the same name
            }
        }

        MouseArea {
            anchors.fill: parent
            onClicked: group.expanded = !group.expanded
        }
    }

    Loader {
        id: holder
        Layout.fillWidth: true
        Layout.topMargin: 8
        visible: group.expanded && status === Loader.Ready
    }
}
