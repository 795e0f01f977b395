import QtQuick
import Zudev

// A symbol by name, drawn with the icon font; unknown names draw the fallback glyph.
Text {
    property string symbol
    property real size: 14

    font.family: SymbolIcons.fontFamily
    font.pixelSize: size
    textFormat: Text.PlainText
    text: SymbolIcons.glyph(symbol)
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
