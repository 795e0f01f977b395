import QtQuick
import QtQuick.Controls.Basic

// The tooltip of the item it fills, shown while the pointer rests over it.
Item {
    id: area

    property string text

    anchors.fill: parent

    HoverHandler { id: hover }

    // Made once the pointer rests here: rows of a list, each with a few of these, would
    // otherwise make a popup apiece before they show. An item taken out of the window (a pooled
    // row, a closed popup) opens no tooltip.
    Loader {
        active: hover.hovered && area.text !== ""
        sourceComponent: ToolTipText {
            parent: area // placed against the area, not the Loader at its corner
            shown: hover.hovered && area.Window.window !== null
            text: area.text
        }
    }
}
