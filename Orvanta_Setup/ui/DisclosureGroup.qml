import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvantaSetup

// A labelled group whose content shows only while it is expanded; collapsed whenever its screen
// is built.
ColumnLayout {
    id: group

    property string label
    property bool expanded: false
    default property alias content: holder.data

    spacing: 0

    AbstractButton {
        id: toggle
        Layout.fillWidth: true
        focusPolicy: Qt.StrongFocus
        padding: 2
        Accessible.role: Accessible.Button
        Accessible.name: group.label
        Accessible.description: group.expanded ? "expanded" : "collapsed"
        onClicked: group.expanded = !group.expanded

        contentItem: RowLayout {
            spacing: 6

            Pictogram {
                name: "chevron.right"
                color: Theme.secondaryText
                size: 11
                rotation: group.expanded ? 90 : 0
            }

            StatusText {
                Layout.fillWidth: true
                text: group.label
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }
        }

        background: Rectangle {
            color: "transparent"
            radius: 4
            border.width: toggle.visualFocus ? 1.5 : 0
            border.color: Theme.accent
        }
    }

    ColumnLayout {
        id: holder
        Layout.fillWidth: true
        Layout.topMargin: 8
        visible: group.expanded
    }
}
