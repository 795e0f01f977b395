import QtQuick
import Zudev

// The rounded card of a popover, sized to its one child with `padding` on every side.
Rectangle {
    id: panel

    property real padding: 6
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding
    radius: 12
    color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    border.width: 0.7
    border.color: ZudevPalette.overlay(ZudevPalette.dark ? 0.16 : 0.12)

    Item {
        id: holder
        x: panel.padding
        y: panel.padding
    }
}
