import QtQuick
import Zudev

// The shadow of a floating panel: put it before the panel and point `target` at it.
PanelShadow {
    id: shadow

    property Item target
    property real offsetY: 12

    x: target ? target.x - Math.ceil(radius) : 0
    y: target ? target.y - Math.ceil(radius) + offsetY : 0
    width: target ? target.width + 2 * Math.ceil(radius) : 0
    height: target ? target.height + 2 * Math.ceil(radius) : 0
    visible: target ? target.visible : false
}
