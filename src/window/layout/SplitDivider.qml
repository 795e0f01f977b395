import QtQuick
import Zudev

// The draggable divider between two panes: a 10-point resize handle with a 1-point line that
// brightens while hovered. Accessibility steps it by 20 points through onEnd.
Item {
    id: divider

    property string label
    // The width of the pane it resizes as accessibility reads it ("288 points").
    property string valueText
    property int strokeAlignment: Qt.AlignHCenter
    property bool hovered: false

    signal change(real translation)
    signal end(real translation)

    Accessible.role: Accessible.Separator
    Accessible.name: label
    Accessible.description: valueText
    Accessible.onIncreaseAction: end(20)
    Accessible.onDecreaseAction: end(-20)

    ResizeHandle {
        anchors.fill: parent
        onHover: (inside) => divider.hovered = inside
        onChange: (delta) => divider.change(delta)
        onEnd: (delta) => divider.end(delta)
    }

    Rectangle {
        width: 1
        height: parent.height
        x: divider.strokeAlignment === Qt.AlignLeft ? 0
           : divider.strokeAlignment === Qt.AlignRight ? parent.width - 1
           : Math.floor((parent.width - 1) / 2)
        color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, divider.hovered ? 0.16 : 0.08)
                                 : Qt.rgba(26 / 255, 28 / 255, 31 / 255, divider.hovered ? 0.12 : 0.08)
    }
}
