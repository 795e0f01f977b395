import QtQuick

// The tooltip of the item it fills, shown while the pointer rests over it.
Item {
    id: area

    property string text

    anchors.fill: parent

    HoverHandler { id: hover }

    // An item taken out of the window (a pooled row, a closed popup) opens no tooltip.
    ToolTipText {
        shown: hover.hovered && area.Window.window !== null
        text: area.text
    }
}
