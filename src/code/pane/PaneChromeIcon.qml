import QtQuick
import Zudev

// The icon of a strip button: a 28-point square that lights up under the pointer.
Item {
    id: icon

    property string symbol
    readonly property bool hovered: hover.hovered
    readonly property bool dark: ZudevPalette.dark

    implicitWidth: 28
    implicitHeight: 28

    Rectangle {
        anchors.centerIn: parent
        width: 28
        height: 28
        radius: 12
        color: icon.hovered ? (icon.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.10))
                            : "transparent"

        HoverHandler { id: hover }

        SymbolImage {
            anchors.fill: parent
            symbol: icon.symbol
            size: 12
            font.weight: Font.Medium
            color: icon.hovered ? ZudevPalette.textPrimary : ZudevPalette.textSecondary
        }
    }
}
