import QtQuick
import Zudev

// One card of the agent dialog: a label, a text the user can select, and a status line when
// given.
Rectangle {
    id: card

    property color surface
    property string label
    property string body
    property string status

    implicitHeight: column.implicitHeight + 24
    height: implicitHeight
    radius: 12
    color: surface

    Column {
        id: column
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 7
        Text {
            textFormat: Text.PlainText
            text: card.label
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: ZudevPalette.textSecondary
        }
        SelectableText {
            objectName: "agent-card-body"
            width: parent.width
            wrapMode: TextEdit.Wrap
            font.pixelSize: 12
            text: card.body
            color: ZudevPalette.textPrimary
        }
        Text {
            visible: card.status !== ""
            textFormat: Text.PlainText
            text: card.status
            font.pixelSize: 12
            color: ZudevPalette.textSecondary
        }
    }
}
