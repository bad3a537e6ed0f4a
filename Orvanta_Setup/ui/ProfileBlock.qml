import QtQuick
import OrvantaSetup

// What the program found out about the machine, and why it recommends one package. Give it a
// width; its height is what its texts need at that width.
Column {
    id: block

    required property SetupViewModel model

    spacing: 6

    StatusText {
        width: block.width
        text: block.model.profileHeading
        textStyle: "headline"
        Accessible.role: Accessible.Heading
    }

    StatusText {
        width: block.width
        visible: block.model.hasProfile
        text: block.model.recommendationReason
        secondary: true
    }

    Row {
        visible: block.model.hasProfile
        topPadding: 4
        bottomPadding: 4
        spacing: 12

        SystemInfoItem {
            icon: "memorychip"
            label: "Memory"
            value: block.model.memoryText
        }

        SystemInfoItem {
            icon: "externaldrive"
            label: "Free disk"
            value: block.model.freeDiskText
        }
    }
}
