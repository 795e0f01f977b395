import QtQuick
import Zudev

// The 7-point dot of a check: "green", "red" or "grey".
Rectangle {
    property string tone: "grey"

    width: 7
    height: 7
    radius: 3.5
    color: tone === "green" ? (ZudevPalette.dark ? Qt.rgba(65 / 255, 201 / 255, 119 / 255, 1) : Qt.rgba(0, 162 / 255, 65 / 255, 1))
         : tone === "red" ? (ZudevPalette.dark ? Qt.rgba(1, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1))
         : ZudevPalette.textTertiary
}
