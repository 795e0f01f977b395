import QtQuick
import QtQuick.Controls.Basic
import Zudev

// An icon button of the goal bar: the symbol centred in a 24-point square, its help as tooltip.
Item {
    id: button

    property string symbol
    property string help

    signal activated()

    width: 24
    height: 24
    Accessible.role: Accessible.Button
    Accessible.name: help
    Accessible.onPressAction: button.activated()

    ToolTipText {
        shown: hover.hovered && button.Window.window !== null
        text: button.help
    }

    SymbolImage {
        anchors.centerIn: parent
        symbol: button.symbol
        size: 13
        color: ZudevPalette.textTertiary
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: button.activated()
    }
}
