import QtQuick
import OrvantaSetup

// What the program found out about the machine, and why it recommends one package. Give it a
// width; its height is what its texts need at that width.
Column {
    id: block

    required property SetupViewModel model
    required property SetupPresenter presenter

    spacing: 6

    StatusText {
        width: block.width
        text: block.presenter.profileHeading
        textStyle: "headline"
        Accessible.role: Accessible.Heading
    }

    StatusText {
        width: block.width
        visible: block.presenter.hasProfile
        text: block.model.recommendationReason
        secondary: true
    }

    Row {
        visible: block.presenter.hasProfile
        topPadding: 4
        bottomPadding: 4
        spacing: 12

        SystemInfoItem {
            icon: "memorychip"
            label: "Memory"
            value: block.presenter.memoryText
        }

        SystemInfoItem {
            icon: "externaldrive"
            label: "Free disk"
            value: block.presenter.freeDiskText
        }
    }
}
