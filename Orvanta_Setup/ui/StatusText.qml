import QtQuick
import OrvantaSetup

// A line of the screens in one of the named styles: "callout" (the default), "caption",
// "smallestCaption" or "headline"; dimmed when secondary, monospaced where the screen asks for
// monospaced characters.
Text {
    property string textStyle: "callout"
    property bool secondary: false
    property bool monospaced: false

    color: secondary ? Theme.secondaryText : Theme.primaryText
    font.pixelSize: textStyle === "headline" ? Theme.headline
                    : textStyle === "caption" ? Theme.caption
                    : textStyle === "smallestCaption" ? Theme.smallestCaption : Theme.callout
    font.bold: textStyle === "headline"
    font.family: monospaced ? Theme.monospace : Theme.proportional
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
