import QtQuick
import Zudev

// A side-by-side heading that is not a hunk (the missing final newline note).
Text {
    required text
    readonly property int hunkEntry: -1

    height: 22
    leftPadding: 12
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
    font.family: "monospace"
    font.pixelSize: 12
    color: ZudevPalette.textSecondary
}
