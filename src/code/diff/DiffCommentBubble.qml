import QtQuick
import Zudev

// A pending comment under its line. The side-by-side cells use the compact form, as wide as
// its text (up to the cell).
Item {
    id: bubble

    property string commentID
    property string text
    property bool compact
    property real maxWidth: 270
    readonly property color accent: ZudevPalette.accentColor(DiffWidgets.accentName(), DiffWidgets.accentHex())
    readonly property real padding: compact ? 7 : 8

    signal remove(string id)

    implicitWidth: 62 + box.width
    implicitHeight: box.height + 6

    Rectangle {
        id: box
        x: 62
        y: 3
        width: (bubble.compact ? Math.min(content.implicitWidth, bubble.maxWidth) : 270) + 2 * bubble.padding
        height: content.height + 2 * bubble.padding
        radius: 12
        color: Qt.rgba(bubble.accent.r, bubble.accent.g, bubble.accent.b, 0.12)

        Row {
            id: content
            x: bubble.padding
            y: bubble.padding
            spacing: bubble.compact ? 6 : 7
            readonly property real textRoom: (bubble.compact ? bubble.maxWidth : 270) - 12 - 23 - 2 * spacing

            SymbolImage {
                symbol: "text.bubble"
                size: 11
                color: bubble.accent
            }
            TextEdit {
                width: Math.min(implicitWidth, content.textRoom)
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: bubble.text
                font.pixelSize: 11
                color: ZudevPalette.textPrimary
            }
            DiffIconButton {
                width: 16
                height: 16
                symbol: "xmark.circle.fill"
                symbolSize: 11
                label: qsTr("Supprimer le commentaire")
                help: bubble.compact ? "" : label
                onClicked: bubble.remove(bubble.commentID)
            }
        }
    }
}
