import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvantaSetup

// The custom package URL and its checksum. Every keystroke goes to the model as typed.
ColumnLayout {
    id: fields

    required property SetupViewModel model
    required property SetupPresenter presenter

    spacing: 8

    TextField {
        Layout.fillWidth: true
        placeholderText: fields.presenter.customUrlPlaceholder
        text: fields.model.customUrl
        font.pixelSize: Theme.callout
        selectByMouse: true
        Accessible.name: "Custom package URL"
        onTextEdited: fields.model.customUrl = text
    }

    TextField {
        Layout.fillWidth: true
        placeholderText: "SHA-256 (optional — fetched from .sha256 sidecar when blank)"
        text: fields.model.customSha256
        font.pixelSize: Theme.callout
        selectByMouse: true
        Accessible.name: "Custom package SHA-256"
        onTextEdited: fields.model.customSha256 = text
    }

    StatusText {
        Layout.fillWidth: true
        text: fields.presenter.packageFormatNote
        textStyle: "caption"
        secondary: true
    }
}
