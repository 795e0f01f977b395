import QtQuick
import Zudev

// The painted background of a sidebar row: the selection fill, else the hover fill, else
// nothing. Selection wins over hover; changes show at once, without a fade.
Rectangle {
    property bool selected: false
    property bool hovered: false
    property bool isDark: ZudevPalette.dark

    radius: 9
    color: selected ? (isDark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.05))
         : hovered ? (isDark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.10))
         : "transparent"
}
