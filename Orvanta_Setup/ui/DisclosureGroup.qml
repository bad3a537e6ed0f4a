import QtQuick
import OrvantaSetup

// A labelled group whose content shows only while it is expanded; collapsed whenever its screen
// is built. The content is a QML file of its own, built the first time the group opens, so a
// screen does not pay for what it shows only on request (nor load what that content imports).
// Give it a width; its height is the label's, and the content's below it while expanded.
Column {
    id: group

    property string label
    property bool expanded: false
    // The content's file, beside this one, and the properties it is built with.
    property string contentSource
    property var contentProperties: ({})

    // Between the label and the content; an invisible content takes no room and no spacing.
    spacing: 8

    onExpandedChanged: {
        if (expanded && holder.status === Loader.Null)
            holder.setSource(contentSource, contentProperties);
    }

    Item {
        id: toggle
        width: group.width
        implicitWidth: chevron.width + 6 + title.implicitWidth + 8
        implicitHeight: Math.max(chevron.height, title.implicitHeight) + 4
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

        Pictogram {
            id: chevron
            x: 2
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.right"
            color: Theme.secondaryText
            size: 11
            rotation: group.expanded ? 90 : 0
            Accessible.ignored: true
        }

        StatusText {
            id: title
            x: chevron.x + chevron.width + 6
            width: toggle.width - x - 2
            anchors.verticalCenter: parent.verticalCenter
            text: group.label
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            Accessible.ignored: true // the toggle carries the same name
        }

        MouseArea {
            anchors.fill: parent
            onClicked: group.expanded = !group.expanded
        }
    }

    Loader {
        id: holder
        width: group.width
        visible: group.expanded && status === Loader.Ready
    }
}
