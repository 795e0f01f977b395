import QtQuick
import QtQuick.Controls.Basic

// The tooltip of the item it fills, shown while the pointer rests over it.
Item {
    id: area

    property string text

    anchors.fill: parent
    ToolTip.visible: hover.hovered && text !== ""
    ToolTip.text: text
    ToolTip.delay: 600

    HoverHandler { id: hover }
}
