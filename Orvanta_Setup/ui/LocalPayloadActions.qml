import QtQuick
import QtQuick.Layouts
import OrvantaSetup

// The bottom action row: a plain download, or what to do with a partial or complete package
// found on disk. Exactly one of its buttons is the default one.
ColumnLayout {
    id: row

    required property SetupViewModel model
    readonly property bool found: model.localPayloadKind !== "none"
    readonly property SetupButton defaultButton: found ? primary : download

    spacing: 10

    RowLayout {
        visible: row.found
        Layout.fillWidth: true
        spacing: 8

        Pictogram {
            name: row.model.localPayloadKind === "complete" ? "checkmark.circle.fill" : "arrow.down.circle.fill"
            color: row.model.localPayloadKind === "complete" ? Theme.green : Theme.accent
            size: 16
        }

        StatusText {
            Layout.fillWidth: true
            text: row.model.localPayloadSentence
        }
    }

    RowLayout {
        Layout.fillWidth: true

        Item {
            Layout.fillWidth: true
        }

        SetupButton {
            id: discard
            visible: row.found
            text: row.model.localPayloadKind === "complete" ? "Re-download" : "Start Fresh"
            onClicked: row.model.requestFreshDownload()
        }

        SetupButton {
            id: primary
            visible: row.found
            isDefault: true
            text: row.model.localPayloadKind === "complete" ? "Verify & Install" : "Resume Download"
            onClicked: row.model.requestContinueWithLocalPayload()
        }

        SetupButton {
            id: download
            visible: !row.found
            isDefault: true
            text: "Download"
            onClicked: row.model.requestStartDownload()
        }
    }
}
