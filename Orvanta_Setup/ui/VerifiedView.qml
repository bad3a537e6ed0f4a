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
    }

    SetupButton {
        id: install
        Layout.alignment: Qt.AlignHCenter
        isDefault: true
        text: "Install Orvanta"
        onClicked: screen.model.requestInstall()
    }
}
