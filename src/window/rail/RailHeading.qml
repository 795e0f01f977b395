import QtQuick
import Zudev

// The heading that starts every section of the change rail; the title is shown as given.
Text {
    textFormat: Text.PlainText
    font.pixelSize: 13
    font.weight: Font.Medium
    color: ZudevPalette.dark ? Qt.rgba(153 / 255, 153 / 255, 153 / 255, 1) : ZudevPalette.textSecondary
    elide: Text.ElideRight
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
