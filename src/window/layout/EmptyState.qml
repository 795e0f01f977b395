import QtQuick
import Zudev

// A centred panel for a page or pane with nothing to list: a symbol, a title, a detail and the
// actions given as children. Title and detail are shown as given.
Item {
    id: panel

    property string symbol
    property string title
    property string detail
    default property alias actions: actionRow.data

    Column {
        anchors.centerIn: parent
        width: Math.min(panel.width - 40, 420)
        spacing: 10

        SymbolImage {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: panel.symbol
            size: 28
            font.weight: Font.Light
            color: ZudevPalette.textTertiary
        }

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            text: panel.title
            wrapMode: Text.Wrap
            font.pixelSize: 16
            font.weight: Font.Medium
            color: ZudevPalette.textPrimary
        }

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            text: panel.detail
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ZudevPalette.textSecondary
        }

        Row {
            id: actionRow
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 6
        }
    }
}
