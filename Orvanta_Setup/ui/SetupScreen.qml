import QtQuick
import OrvantaSetup

// What every screen has: the model whose actions it calls, what it shows of the model, and the
// button that Return presses (none on screens that only show progress).
FocusScope {
    required property SetupViewModel model
    required property SetupPresenter presenter
    property SetupButton defaultButton: null
}
