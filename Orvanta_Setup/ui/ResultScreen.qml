import QtQuick
import QtQuick.Layouts
import OrvantaSetup

// The layout the paused, verified and installed screens share: a large pictogram, a headline and
// a centred explanation, then whatever the screen adds, all centred in the content area.
SetupScreen {
    id: screen

    property string symbol
    property color symbolColor: Theme.secondaryText
    property string headline
    property string explanation
    default property alias extra: column.data

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width, 480)
        spacing: 16

        Pictogram {
            Layout.alignment: Qt.AlignHCenter
            name: screen.symbol
            color: screen.symbolColor
            size: 44
            Accessible.role: Accessible.Graphic
            Accessible.name: screen.headline
        }

        StatusText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: screen.headline
            textStyle: "headline"
            Accessible.role: Accessible.Heading
        }

        StatusText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: text.length > 0
            text: screen.explanation
            secondary: true
        }
    }
}
