import QtQuick
import Zudev

// One destination button of the navigation rail: its symbol in a rounded square, filled when
// current or hovered, the busy dot on home.
Item {
    id: button

    required property var entry // from PrimaryNavigationRailState.navigationButtons
    property real buttonSize: 36
    readonly property bool dark: ZudevPalette.dark
    readonly property bool current: entry.current
    readonly property bool hovered: cursor.hovered

    signal clicked()

    width: buttonSize
    height: buttonSize
    opacity: entry.enabled ? 1 : 0.42
    Accessible.role: Accessible.Button
    Accessible.name: entry.title
    Accessible.selected: current
    Accessible.onPressAction: if (entry.enabled) button.clicked()

    ToolTipText {
        shown: cursor.hovered
        delay: 700
        text: button.entry.title
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        visible: button.current || button.hovered
        color: button.current ? ZudevPalette.overlay(button.dark ? 0.08 : 0.05)
                              : ZudevPalette.overlay(button.dark ? 0.07 : 0.10)
    }

    SymbolImage {
        anchors.centerIn: parent
        symbol: button.entry.symbol
        size: button.entry.symbolSize
        font.weight: button.current ? Font.DemiBold : Font.Normal
        color: button.current ? ZudevPalette.textPrimary : ZudevPalette.textSecondary
    }

    Rectangle {
        visible: button.entry.busyDot
        x: button.width - width - 10
        y: 4
        width: 6
        height: 6
        radius: 3
        color: Qt.rgba(51 / 255, 156 / 255, 255 / 255, 1)
    }

    PointerCursor {
        id: cursor
        enabled: button.entry.enabled
    }

    TapHandler {
        enabled: button.entry.enabled
        onTapped: button.clicked()
    }
}
