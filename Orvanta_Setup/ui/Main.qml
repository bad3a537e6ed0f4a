import QtQuick
import OrvantaSetup

// The one dark window: its minimum is 560 × 460 or the height the current screen needs at the
// window's width, whichever is larger, so a screen that grows makes the window grow with it.
// A plain window of Qt Quick: the first screens draw with Qt Quick alone, and the controls
// library is loaded in the background once the first screen is up (warmUpControls).
Window {
    id: window

    required property SetupViewModel model
    required property SetupPresenter presenter
    // The QML file of each phase's screen, indexed by phase (SetupWindow::screenFiles).
    required property var screenFiles
    // The first frame of a screen after the loading indicator has been drawn.
    readonly property bool showsFirstScreen: presenter.phase !== SetupFlowState.Loading && root.screen !== null

    width: 560
    // Tall enough for the screens of the usual flow, so that the window keeps one height from the
    // choice to the installed screen and grows only for content that needs more.
    height: 580
    // Every screen wraps its texts into 560; only its height depends on what it shows.
    minimumWidth: 560
    minimumHeight: Math.max(460, Math.ceil(root.implicitHeight))
    visible: true
    // A screen that needs more room than the window has makes the window larger.
    onMinimumHeightChanged: if (height < minimumHeight) height = minimumHeight
    color: Theme.windowBackground

    palette {
        window: Theme.windowBackground
        windowText: Theme.primaryText
        base: "#2a2a2d"
        alternateBase: "#303034"
        text: Theme.primaryText
        button: "#3a3a3e"
        buttonText: Theme.primaryText
        brightText: "#ffffff"
        highlight: Theme.accent
        highlightedText: "#ffffff"
        placeholderText: "#7c7c82"
        light: "#4a4a4f"
        midlight: "#3f3f44"
        mid: "#2c2c30"
        dark: "#141416"
        shadow: "#000000"
        link: Theme.accent
        toolTipBase: "#2a2a2d"
        toolTipText: Theme.primaryText
    }

    property bool controlsWarmedUp: false
    function warmUpControls() {
        if (controlsWarmedUp)
            return;
        controlsWarmedUp = true;
        controlsWarmUp.active = true;
    }

    ContentView {
        id: root
        width: window.width
        height: window.height
        model: window.model
        presenter: window.presenter
        screenFiles: window.screenFiles
        shortcutsBlocked: window.questionShown
    }

    // Built in slices between frames, then dropped: what stays is the loaded library and types.
    Loader {
        id: controlsWarmUp
        active: false
        asynchronous: true
        source: "ControlsWarmUp.qml"
        onLoaded: active = false
    }

    // Ctrl+Q closes the window as its title bar does, with the same question where one is asked.
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        autoRepeat: false
        enabled: !window.questionShown
        onActivated: window.close()
    }

    // Closing the window quits the program: while a download or an installation runs, ask once.
    property bool closeConfirmed: false
    onClosing: close => {
        if (closeConfirmed || presenter.closeQuestion.length === 0)
            return;
        close.accepted = false;
        quitQuestion.active = true;
        quitQuestion.item.open();
    }

    Loader {
        id: quitQuestion
        active: false
        source: "QuitQuestion.qml"
    }

    property bool questionShown: false
    Connections {
        target: quitQuestion.item
        function onShownChanged(shown) { window.questionShown = shown; }
        function onQuitConfirmed() {
            window.closeConfirmed = true;
            window.close();
        }
    }

    Binding {
        target: quitQuestion.item
        property: "question"
        value: window.presenter.closeQuestion
        when: quitQuestion.item !== null
    }
}
