import QtQuick
import Zudev

// The rule between two sections of the change rail: 7 above, 13 below.
Item {
    width: parent ? parent.width : 0
    height: 21

    Rectangle {
        y: 7
        width: parent.width
        height: 1
        color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.05)
    }
}
