import QtQuick
import QtQuick.Controls

// Never shown: built once in the background after the first screen has been drawn, so that the
// controls library, its style and the controls the later screens use are loaded before a screen
// needs them, and not on the way to the first screen.
Item {
    visible: false

    TextField {}
    CheckBox {}
    ComboBox {}
    ScrollBar {}
}
