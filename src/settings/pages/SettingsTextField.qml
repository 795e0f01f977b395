import QtQuick
import Zudev

// The settings' text field: buffered 180 ms, 33 high, on the control fill with a thin outline.
BufferedTextField {
    id: field

    height: 33
    leftPadding: 10
    rightPadding: 10
    font.pixelSize: 11
    color: ZudevPalette.textPrimary
    placeholderTextColor: ZudevPalette.textTertiary

    background: Rectangle {
        radius: 12
        color: ZudevPalette.overlay(ZudevPalette.dark ? 0.07 : 0.1)
        border.width: 1
        border.color: ZudevPalette.overlay(0.08)
    }
}
