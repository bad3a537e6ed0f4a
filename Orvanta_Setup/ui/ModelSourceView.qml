import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvantaSetup

// The optional model-source form. Its values live in its own OnlineModelSetupView, created with
// the screen, so each visit starts fresh; the form ends by returning to the installed screen.
SetupScreen {
    id: screen

    readonly property OnlineModelSetupView form: OnlineModelSetupView {
        objectName: "modelSourceForm"
        onDone: screen.model.finishModelSourceForm(savedName)
    }

    // While the preset list is open, Return chooses in the list instead of saving.
    defaultButton: presetPicker.popup.visible ? null : saveButton
    focus: true
    implicitWidth: Math.max(column.implicitWidth, 420) + 40
    implicitHeight: Math.max(column.implicitHeight, 360) + 40

    // A label beside its field: seen, not heard (the field says the same).
    component FieldLabel: StatusText {
        wrapMode: Text.NoWrap
        Accessible.ignored: true
        Accessible.name: ""
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        StatusText {
            Layout.fillWidth: true
            text: "Connect a model source (optional)"
            textStyle: "headline"
            Accessible.role: Accessible.Heading
        }

        StatusText {
            Layout.fillWidth: true
            text: "If you already have a server or API key, enter it now and Orvanta will be ready to use when you first open it. You can also do this later in Settings → Models."
            secondary: true
        }

        // Each field with its label before it; the field carries the name screen readers hear.
        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 10
            rowSpacing: 10

            FieldLabel { text: "Provider kind" }

            SegmentedControl {
                id: kindPicker
                objectName: "kindPicker"
                label: "Provider kind"
                segments: screen.form.kindSegments
                currentIndex: screen.form.kind
                onActivated: index => screen.form.kind = index
            }

            FieldLabel {
                visible: screen.form.showsPresetPicker
                text: "Preset"
            }

            ComboBox {
                id: presetPicker
                objectName: "presetPicker"
                visible: screen.form.showsPresetPicker
                Layout.preferredWidth: 260
                model: screen.form.presetChoices
                textRole: "name"
                valueRole: "id"
                // Read again once the list is filled: before that every value is missing.
                currentIndex: count > 0 ? indexOfValue(screen.form.presetID) : -1
                font.pixelSize: Theme.callout
                Accessible.role: Accessible.ComboBox
                Accessible.name: "Preset"
                onActivated: screen.form.presetID = currentValue
            }

            StatusText {
                Layout.columnSpan: 2
                Layout.fillWidth: true
                visible: screen.form.showsPresetPicker && text.length > 0
                text: screen.form.presetKeyHelp
                textStyle: "caption"
                secondary: true
            }

            FieldLabel { text: "Name" }

            TextField {
                id: nameField
                objectName: "nameField"
                Layout.fillWidth: true
                placeholderText: "Name"
                text: screen.form.name
                font.pixelSize: Theme.callout
                selectByMouse: true
                Accessible.name: "Name"
                onTextEdited: screen.form.name = text
            }

            FieldLabel { text: "Base URL" }

            TextField {
                objectName: "baseURLField"
                Layout.fillWidth: true
                placeholderText: screen.form.baseURLPlaceholder
                text: screen.form.baseURL
                font.pixelSize: Theme.callout
                selectByMouse: true
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                Accessible.name: "Base URL"
                onTextEdited: screen.form.baseURL = text
            }

            FieldLabel { text: "Model IDs" }

            TextField {
                id: modelIDsField
                objectName: "modelIDsField"
                Layout.fillWidth: true
                // The one field a fresh form needs before it can be saved.
                focus: true
                placeholderText: "Model IDs (comma separated)"
                text: screen.form.modelIDs
                font.pixelSize: Theme.callout
                selectByMouse: true
                inputMethodHints: Qt.ImhNoAutoUppercase
                Accessible.name: "Model IDs"
                onTextEdited: screen.form.modelIDs = text
            }

            FieldLabel { text: "API key" }

            TextField {
                objectName: "apiKeyField"
                Layout.fillWidth: true
                placeholderText: screen.form.apiKeyPlaceholder
                text: screen.form.apiKey
                echoMode: TextInput.Password
                font.pixelSize: Theme.callout
                inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                Accessible.name: "API key"
                Accessible.passwordEdit: true
                onTextEdited: screen.form.apiKey = text
            }
        }

        StatusText {
            Layout.fillWidth: true
            text: screen.form.apiKeyHelp
            textStyle: "caption"
            secondary: true
        }

        RowLayout {
            Layout.fillWidth: true
            visible: screen.form.errorMessage.length > 0
            spacing: 6

            Pictogram {
                Layout.alignment: Qt.AlignVCenter
                name: "exclamationmark.triangle.fill"
                color: Theme.orange
                size: 14
            }

            StatusText {
                objectName: "formError"
                Layout.fillWidth: true
                text: screen.form.errorMessage
            }
        }

        Item {
            Layout.fillHeight: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            SetupButton {
                text: "Skip"
                enabled: screen.form.skipEnabled
                onClicked: screen.form.skip()
            }

            Item {
                Layout.fillWidth: true
            }

            SetupButton {
                text: "Test connection"
                onClicked: screen.form.testConnection()
            }

            SetupButton {
                id: saveButton
                text: "Save & Finish"
                isDefault: true
                enabled: screen.form.saveEnabled
                onClicked: screen.form.save()
            }
        }

        StatusText {
            objectName: "connectionResult"
            Layout.fillWidth: true
            visible: text.length > 0
            text: screen.form.connectionResult
            textStyle: "caption"
            secondary: true
            Accessible.role: Accessible.StatusBar
        }
    }
}
