import QtQuick
import OrvantaSetup

// The installer choice screen: what the machine has, the two packages, the custom URL, and the
// one action row that fits what already lies on disk.
SetupScreen {
    id: screen

    defaultButton: actionRow.defaultButton
    // What it shows, and at least the room of one spacing above and below the free space that
    // keeps the action row at the bottom.
    implicitHeight: 20 + column.height + 2 * column.spacing + actionRow.height + 20

    // Every change of the choice (a card, a keystroke) looks again at what lies on disk.
    Connections {
        target: screen.model
        function onSelectionChanged() { screen.model.requestRefreshLocalPayloadStatus(); }
    }

    Column {
        id: column
        x: 20
        y: 20
        width: screen.width - 40
        spacing: 16

        ProfileBlock {
            width: column.width
            model: screen.model
            presenter: screen.presenter
        }

        // The two cards side by side, equally wide and as tall as the taller one needs.
        Row {
            id: cards
            width: column.width
            height: Math.max(fullCard.implicitHeight, lightCard.implicitHeight)
            spacing: 12

            PackageCard {
                id: fullCard
                width: (cards.width - cards.spacing) / 2
                height: cards.height
                kind: "full"
                texts: screen.presenter.fullCard
                selected: screen.presenter.selectedPackage === SetupFlowState.Full
                recommended: screen.presenter.recommendedPackage === SetupFlowState.Full
                onPressed: screen.model.selectPackage(SetupFlowState.Full)
            }

            PackageCard {
                id: lightCard
                width: (cards.width - cards.spacing) / 2
                height: cards.height
                kind: "light"
                texts: screen.presenter.lightCard
                selected: screen.presenter.selectedPackage === SetupFlowState.Light
                recommended: screen.presenter.recommendedPackage === SetupFlowState.Light
                onPressed: screen.model.selectPackage(SetupFlowState.Light)
            }
        }

        NoticeBox {
            width: column.width
            visible: screen.presenter.selectionWarning.length > 0
            text: screen.presenter.selectionWarning
        }

        // What the package database lists as installed, beside this release.
        StatusText {
            objectName: "installedVersion"
            width: column.width
            visible: text.length > 0
            text: screen.presenter.installedVersionText
            textStyle: "caption"
            secondary: true
        }

        Rectangle {
            width: column.width
            height: 1
            color: Qt.rgba(1, 1, 1, 0.12)
        }

        DisclosureGroup {
            objectName: "customGroup"
            width: column.width
            label: "Advanced: custom package URL"
            contentSource: "CustomPackageFields.qml"
            contentProperties: ({ model: screen.model, presenter: screen.presenter })
        }

        // The notice that the release information built into the program was used.
        StatusText {
            width: column.width
            visible: text.length > 0
            text: screen.presenter.noticeText
            textStyle: "caption"
            secondary: true
        }
    }

    // At the bottom edge, however tall the window is.
    LocalPayloadActions {
        id: actionRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        model: screen.model
        presenter: screen.presenter
    }
}
