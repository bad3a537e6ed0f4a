import QtQuick
import QtQuick.Layouts
import OrvantaSetup

// The installer choice screen: what the machine has, the two packages, the custom URL, and the
// one action row that fits what already lies on disk.
SetupScreen {
    id: screen

    defaultButton: actionRow.defaultButton
    implicitWidth: column.implicitWidth + 40
    implicitHeight: column.implicitHeight + 40

    // Every change of the choice (a card, a keystroke) looks again at what lies on disk.
    Connections {
        target: screen.model
        function onSelectionChanged() { screen.model.requestRefreshLocalPayloadStatus(); }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        ProfileBlock {
            Layout.fillWidth: true
            model: screen.model
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: 12

            PackageCard {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                kind: "full"
                texts: screen.model.fullCard
                selected: screen.model.selectionKind === "full"
                recommended: screen.model.recommendationKind === "full"
                onPressed: screen.model.selectPackage("full")
            }

            PackageCard {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                kind: "light"
                texts: screen.model.lightCard
                selected: screen.model.selectionKind === "light"
                recommended: screen.model.recommendationKind === "light"
                onPressed: screen.model.selectPackage("light")
            }
        }

        NoticeBox {
            Layout.fillWidth: true
            visible: screen.model.selectionWarning.length > 0
            text: screen.model.selectionWarning
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.rgba(1, 1, 1, 0.12)
        }

        DisclosureGroup {
            objectName: "customGroup"
            Layout.fillWidth: true
            label: "Advanced: custom package URL"
            contentSource: "CustomPackageFields.qml"
            contentProperties: ({ model: screen.model })
        }

        // The notice that the release information built into the program was used.
        StatusText {
            Layout.fillWidth: true
            visible: text.length > 0
            text: screen.model.noticeText
            textStyle: "caption"
            secondary: true
        }

        Item {
            Layout.fillHeight: true
        }

        LocalPayloadActions {
            id: actionRow
            Layout.fillWidth: true
            model: screen.model
        }
    }
}
