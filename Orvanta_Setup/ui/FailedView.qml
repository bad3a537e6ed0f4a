import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvantaSetup

// The failure's message, unchanged, selectable and scrolling within 140; "Quit", "Back" or "Try Again".
SetupScreen {
    id: screen

    defaultButton: tryAgain
    implicitWidth: column.implicitWidth + 16
    implicitHeight: column.implicitHeight + 16

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 8
        spacing: 16

        Pictogram {
            Layout.alignment: Qt.AlignHCenter
            name: "exclamationmark.triangle.fill"
            color: Theme.orange
            size: 44
            Accessible.role: Accessible.Graphic
            Accessible.name: "Error"
        }

        StatusText {
            Layout.alignment: Qt.AlignHCenter
            text: "Something went wrong"
            textStyle: "headline"
            Accessible.role: Accessible.Heading
        }

        Flickable {
            id: scroller
            objectName: "failureMessage"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(140, message.contentHeight)
            contentWidth: width
            contentHeight: message.contentHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

            TextEdit {
                id: message
                width: scroller.width - 12
                text: screen.model.phaseMessage
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                wrapMode: TextEdit.Wrap
                color: Theme.secondaryText
                selectionColor: Theme.accent
                font.pixelSize: Theme.callout
                activeFocusOnTab: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // After a failed installation, what the installer and the administrator prompt printed
        // (the message above says it in plain words).
        DisclosureGroup {
            objectName: "failureLogGroup"
            visible: screen.presenter.installLog.count > 0
            Layout.fillWidth: true
            label: "Show installer log"
            contentSource: "InstallerLogView.qml"
            contentProperties: ({ log: screen.presenter.installLog })
        }

        Item {
            Layout.fillHeight: true
        }

        RowLayout {
            Layout.fillWidth: true

            SetupButton {
                text: "Quit"
                onClicked: screen.Window.window.close()
            }

            Item {
                Layout.fillWidth: true
            }

            SetupButton {
                text: "Back"
                onClicked: screen.model.goBack()
            }

            SetupButton {
                id: tryAgain
                isDefault: true
                text: "Try Again"
                onClicked: screen.model.requestRetry()
            }
        }
    }
}
