import QtQuick
import Zudev

// A settings card: the content padded 14 (or `padding`), on the card fill with its outline.
Rectangle {
    id: card

    default property alias content: column.data
    property real padding: 14
    property alias spacing: column.spacing

    implicitHeight: column.implicitHeight + 2 * padding
    radius: 12
    color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    border.width: 1
    border.color: ZudevPalette.overlay(0.08)

    Column {
        id: column
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
    }
}
