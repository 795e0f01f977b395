import QtQuick
import QtQuick.Controls.Basic

// The tooltip of the item it fills, shown while the pointer rests over it.
Item {
    id: area

    property string text

    anchors.fill: parent
    // An item taken out of the window (a pooled row, a closed popup) opens no tooltip.
    ToolTip.visible: hover.hovered && text !== "" && Window.window !== null
    ToolTip.text: text
    ToolTip.delay: 600

    HoverHandler { id: hover }
}
