import QtQuick

// The tooltip of the item it fills, shown while the pointer rests over it.
Item {
    id: area

    property string text
    // While true (the menu the item opens is showing), no tip covers it.
    property bool suppressed: false

    anchors.fill: parent

    HoverHandler { id: hover }

    // An item taken out of the window (a pooled row, a closed popup) opens no tooltip.
    ToolTipText {
        shown: hover.hovered && !area.suppressed && area.Window.window !== null
        text: area.text
    }
}
