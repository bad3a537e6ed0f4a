import QtQuick
import QtQuick.Layouts
import OrvantaSetup

ResultScreen {
    id: screen

    defaultButton: resume
    symbol: "pause.circle.fill"
    headline: "Download paused"
    explanation: "The partial file was kept. You can resume at any time — even after quitting."

    SetupButton {
        id: resume
        Layout.alignment: Qt.AlignHCenter
        isDefault: true
        text: "Resume"
        onClicked: screen.model.requestResumeDownload()
    }
}
