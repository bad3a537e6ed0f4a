import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvantaSetup

ResultScreen {
    id: screen

    defaultButton: install
    symbol: "checkmark.shield.fill"
    symbolColor: Theme.green
    headline: "Download verified"
    explanation: "The package matches its published SHA-256 checksum and is ready to install."

    CheckBox {
        id: keep
        Layout.fillWidth: true
        checked: screen.model.keepPayload
        text: "Keep the installer file after installation (recommended — avoids re-downloading next time)"
        font.pixelSize: Theme.callout
        onToggled: screen.model.keepPayload = checked
        // Given here: the controls library names its controls only while a screen reader runs.
        Accessible.role: Accessible.CheckBox
        Accessible.name: text
        Accessible.checkable: true
        Accessible.checked: checked
        contentItem: StatusText {
            leftPadding: keep.indicator.width + keep.spacing
            verticalAlignment: Text.AlignVCenter
            text: keep.text
        }
        // As large as the label's letters, with a tick that stands out on the dark window: the
        // style's own box is drawn small and faint there.
        indicator: Rectangle {
            objectName: "keepIndicator"
            // The label is drawn in the callout style.
            implicitWidth: Math.round(Theme.callout * 1.4)
            implicitHeight: implicitWidth
            x: keep.leftPadding
            y: keep.topPadding + (keep.availableHeight - height) / 2
            radius: 4
            color: keep.checked ? Theme.accent : "transparent"
            border.width: keep.checked && !keep.visualFocus ? 0 : 2
            border.color: keep.visualFocus ? (keep.checked ? "#ffffff" : Theme.accent) : Theme.secondaryText

            Text {
                anchors.centerIn: parent
                visible: keep.checked
                text: "✓"
                color: "#ffffff"
                font.pixelSize: Math.round(parent.height * 0.8)
                font.bold: true
                Accessible.ignored: true
            }
        }
    }

    SetupButton {
        id: install
        Layout.alignment: Qt.AlignHCenter
        isDefault: true
        text: "Install Orvanta"
        onClicked: screen.model.requestInstall()
    }
}
