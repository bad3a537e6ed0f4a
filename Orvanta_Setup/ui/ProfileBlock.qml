import QtQuick
import QtQuick.Layouts
import OrvantaSetup

// What the program found out about the machine, and why it recommends one package.
ColumnLayout {
    id: block

    required property SetupViewModel model

    spacing: 6

    StatusText {
        Layout.fillWidth: true
        text: block.model.profileHeading
        textStyle: "headline"
        Accessible.role: Accessible.Heading
    }

    StatusText {
        Layout.fillWidth: true
        visible: block.model.hasProfile
        text: block.model.recommendationReason
        secondary: true
    }

    RowLayout {
        visible: block.model.hasProfile
        Layout.topMargin: 4
        Layout.bottomMargin: 4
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
