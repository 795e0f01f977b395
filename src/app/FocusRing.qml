import QtQuick
import Zudev

// The ring around the control that Tab reached in an open dialog; DialogFocus places it.
Rectangle {
    color: "transparent"
    border.width: 2
    border.color: ZudevPalette.textSecondary
    enabled: false
}
