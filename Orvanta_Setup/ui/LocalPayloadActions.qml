import QtQuick
import OrvantaSetup

// The bottom action row: a plain download, or what to do with a partial or complete package
// found on disk. Exactly one of its buttons is the default one. Give it a width; its height is
// what it shows at that width.
Column {
    id: row

    required property SetupViewModel model
    required property SetupPresenter presenter
    readonly property bool found: presenter.foundPackage !== SetupFlowState.NothingFound
    readonly property bool complete: presenter.foundPackage === SetupFlowState.CompleteFound
    readonly property SetupButton defaultButton: found ? primary : download

    spacing: 10

    // A download of another package than the selected one, recorded and still on disk: named, and
    // one click (or Space once it has focus) selects that package, whose own row then offers it.
    Item {
        id: otherDownload
        objectName: "otherDownload"
        visible: row.presenter.otherDownloadSentence.length > 0
        width: row.width
        height: Math.max(otherMark.height, otherText.height) + 4
        activeFocusOnTab: visible
        Accessible.role: Accessible.Button
        Accessible.name: row.presenter.otherDownloadSentence
        Accessible.focusable: true
        Accessible.onPressAction: row.model.selectOtherDownload()

        Keys.onPressed: event => {
            if (event.key === Qt.Key_Space && !event.isAutoRepeat) {
                event.accepted = true;
                row.model.selectOtherDownload();
            }
        }

        Rectangle {
            anchors.fill: parent
            anchors.margins: -2
            color: "transparent"
            radius: 4
            border.width: otherDownload.activeFocus ? 1.5 : 0
            border.color: Theme.accent
        }

        Pictogram {
            id: otherMark
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.down.circle.fill"
            color: Theme.secondaryText
            size: 16
            Accessible.ignored: true
        }

        StatusText {
            id: otherText
            anchors.left: otherMark.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: row.presenter.otherDownloadSentence
            color: pointer.containsMouse ? Theme.primaryText : Theme.secondaryText
            font.underline: true
            Accessible.ignored: true
        }

        MouseArea {
            id: pointer
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: row.model.selectOtherDownload()
        }
    }

    // What was found, when something was.
    Item {
        visible: row.found
        width: row.width
        height: Math.max(foundMark.height, sentence.height)

        Pictogram {
            id: foundMark
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            name: row.complete ? "checkmark.circle.fill" : "arrow.down.circle.fill"
            color: row.complete ? Theme.green : Theme.accent
            size: 16
        }

        StatusText {
            id: sentence
            anchors.left: foundMark.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: row.presenter.localPayloadSentence
        }
    }

    // The buttons, at the trailing edge.
    Row {
        anchors.right: parent.right
        spacing: 5

        SetupButton {
            id: discard
            visible: row.found
            text: row.complete ? "Re-download" : "Start Fresh"
            onClicked: row.model.requestFreshDownload()
        }

        SetupButton {
            id: primary
            visible: row.found
            isDefault: true
            text: row.complete ? "Verify & Install" : "Resume Download"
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
