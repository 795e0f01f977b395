import QtQuick
import Zudev

// The square icon of a browser toolbar button, with its own hover highlight.
Rectangle {
    id: icon

    property string symbol
    readonly property bool hovered: hover.hovered

    implicitWidth: 26
    implicitHeight: 26
    radius: 12
    color: hovered ? (ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.10))
                   : "transparent"

    HoverHandler { id: hover }

    SymbolImage {
        anchors.centerIn: parent
        symbol: icon.symbol
        size: 12
        font.weight: Font.Medium
        color: icon.hovered ? ZudevPalette.textPrimary : ZudevPalette.textSecondary
    }
}
