import QtQuick
import OrvantaSetup

// The root view: the header, a divider, and exactly one screen for the model's phase, built anew
// each time its phase is entered.
Item {
    id: root

    required property SetupViewModel model
    required property SetupPresenter presenter
    // While a question is open over the window, Return belongs to it.
    property bool shortcutsBlocked: false
    readonly property SetupScreen screen: screenLoader.item as SetupScreen

    implicitWidth: Math.max(header.implicitWidth, screenLoader.implicitWidth + 40)
    implicitHeight: header.implicitHeight + 1 + screenLoader.implicitHeight + 40

    // The QML file of each phase's screen, indexed by phase.
    required property var screenFiles

    // The screen is built at its final width, and the widths on the way to its texts are bindings
    // rather than horizontal anchors (which apply only once an item is complete, after the texts
    // inside it have been laid out): every text is then laid out once, not again when it is sized.
    function showScreen() {
        screenLoader.setSource(screenFiles[presenter.phase],
                               { model: root.model, presenter: root.presenter, width: screenLoader.width });
    }

    Connections {
        target: root.presenter
        function onPhaseChanged() { root.showScreen(); }
    }

    Component.onCompleted: showScreen()

    SetupHeader {
        id: header
        width: root.width
        versionText: root.presenter.versionText
    }

    Rectangle {
        id: divider
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        height: 1
        color: Qt.rgba(1, 1, 1, 0.12)
    }

    Loader {
        id: screenLoader
        x: 20
        width: root.width - 40
        anchors.top: divider.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        focus: true
    }

    // The one key of the program: Return (and keypad Enter) presses the screen's default button.
    Shortcut {
        sequences: ["Return", "Enter"]
        autoRepeat: false
        enabled: !root.shortcutsBlocked && root.screen !== null && root.screen.defaultButton !== null
                 && root.screen.defaultButton.enabled && root.screen.defaultButton.visible
        onActivated: root.screen.defaultButton.clicked()
    }
}
