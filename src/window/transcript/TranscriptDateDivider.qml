import QtQuick
import Zudev

// The label that opens a day of the transcript, and the hairline under it when asked.
Column {
    id: divider

    property real date
    property bool showsLine

    // Read again when the language setting changes.
    readonly property string label: ZudevApp.appLanguage, TranscriptDateFormatter.label(date)

    topPadding: 12
    spacing: 12
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    Text {
        width: divider.width
        horizontalAlignment: Text.AlignHCenter
        textFormat: Text.PlainText
        text: divider.label
        font.pixelSize: 12
        font.weight: Font.Medium
        color: ZudevPalette.textTertiary
    }

    Rectangle {
        visible: divider.showsLine
        width: divider.width
        height: 0.5
        color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.05)
    }
}
