import QtQuick
import OrvantaSetup

// What every screen has: the model it draws and the button that Return presses (none on screens
// that only show progress).
FocusScope {
    required property SetupViewModel model
    property SetupButton defaultButton: null
}
