import QtQuick
import OrvantaSetup

// The bottom action row: a plain download, or what to do with a partial or complete package
// found on disk. Exactly one of its buttons is the default one. Give it a width; its height is
// what it shows at that width.
Column {
    id: row

    required property SetupViewModel model
    readonly property bool found: model.localPayloadKind !== "none"
    readonly property SetupButton defaultButton: found ? primary : download

    spacing: 10

    // What was found, when something was.
    Item {
        visible: row.found
        width: row.width
        height: Math.max(foundMark.height, sentence.height)

        Pictogram {
            id: foundMark
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            name: row.model.localPayloadKind === "complete" ? "checkmark.circle.fill" : "arrow.down.circle.fill"
            color: row.model.localPayloadKind === "complete" ? Theme.green : Theme.accent
            size: 16
        }

        StatusText {
            id: sentence
            anchors.left: foundMark.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: row.model.localPayloadSentence
        }
    }

    // The buttons, at the trailing edge.
    Row {
        anchors.right: parent.right
        spacing: 5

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
