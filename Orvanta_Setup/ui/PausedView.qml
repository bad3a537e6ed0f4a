import QtQuick
import QtQuick.Layouts
import OrvantaSetup

ResultScreen {
    id: screen

    defaultButton: resume
    symbol: "pause.circle.fill"
    headline: "Download paused"
    explanation: "The partial file was kept. You can resume at any time — even after quitting."

    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        spacing: 12

        // Leaves the program without the title bar; the partial file stays for the next start.
        SetupButton {
            text: "Quit"
            onClicked: screen.Window.window.close()
        }

        SetupButton {
            id: resume
            isDefault: true
            text: "Resume"
            onClicked: screen.model.requestResumeDownload()
        }
    }
}
