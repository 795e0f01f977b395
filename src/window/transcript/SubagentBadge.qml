import QtQuick
import Zudev

// One sub-agent's badge: its symbol in its colour on a filled 18-point circle.
Rectangle {
    property string symbol
    property color tint

    width: 18
    height: 18
    radius: 9
    color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"

    SymbolImage {
        anchors.fill: parent
        symbol: parent.symbol
        size: 11
        font.weight: Font.DemiBold
        color: parent.tint
    }
}
