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
    ToolTip.visible: hover.hovered && Window.window !== null
    ToolTip.text: help
    ToolTip.delay: 600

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
