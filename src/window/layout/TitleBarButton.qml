import QtQuick
import Zudev

// A toolbar button: a symbol in a 32 × 30 frame that takes clicks over its whole rectangle,
// with its help text as tooltip and accessible name.
Rectangle {
    id: button

    property string symbol
    property real symbolSize: 14
    property string help
    property bool highlighted: false

    signal clicked()

    width: 32
    height: 30
    radius: 12
    color: highlighted ? ZudevPalette.overlay(ZudevPalette.dark ? 0.07 : 0.1) : "transparent"
    opacity: enabled ? 1 : 0.35
    Accessible.role: Accessible.Button
    Accessible.name: help
    Accessible.onPressAction: if (enabled) clicked()

    SymbolImage {
        anchors.centerIn: parent
        symbol: button.symbol
        size: button.symbolSize
        color: ZudevPalette.textSecondary
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }

    ToolTipText {
        shown: area.containsMouse
        text: button.help
    }
}
