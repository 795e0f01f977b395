import QtQuick
import QtQuick.Controls.Basic
import Zudev

// A hover action of a message row: a symbol in a 28-point circle, invisible (and out of reach)
// until the pointer is over the row; keeps its room either way.
Item {
    id: button

    required property Item row
    property string title
    property string symbol
    property string identifier
    readonly property bool hot: row.hoveredAction === identifier

    signal activated()

    objectName: identifier
    width: 28
    height: 28
    opacity: row.isHovered ? 1 : 0
    enabled: row.isHovered
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.ignored: !row.isHovered
    Accessible.onPressAction: button.activated()

    // A row handed back to the list's pool leaves the window; its tooltip must not open there.
    ToolTipText {
        shown: hover.hovered && button.row.isHovered && button.Window.window !== null
        text: button.title
    }

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: button.hot ? ZudevPalette.overlay(ZudevPalette.dark ? 0.07 : 0.10) : "transparent"
    }

    SymbolImage {
        anchors.centerIn: parent
        symbol: button.symbol
        size: 12
        color: button.hot ? ZudevPalette.textPrimary : ZudevPalette.textSecondary
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
        onHoveredChanged: {
            if (hovered) button.row.hoveredAction = button.identifier
            else if (button.row.hoveredAction === button.identifier) button.row.hoveredAction = ""
        }
    }

    TapHandler {
        onTapped: button.activated()
    }
}
