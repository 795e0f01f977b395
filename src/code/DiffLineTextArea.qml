import QtQuick
import Zudev

// The text of a diff line within its row: only the part in the viewport is drawn, and a drag
// selects across rows of the same list.
DiffLineText {
    id: text

    required property Item list
    required source
    required property real rowWidth
    readonly property real startX: 62
    // Where the cell holding the text begins in the row (the right column's offset).
    property real originX: 0

    // Positioned by the row: x is startX + clipLeft. A press reaches the whole cell in view, but
    // the drawn part ends with the text: each row is drawn into an image of its own size, and a
    // short line's need not span the viewport.
    clipLeft: Math.max(0, list.contentX - originX - startX)
    readonly property real areaWidth: Math.max(0, Math.min(rowWidth - startX - clipLeft, list.width))
    width: Math.min(areaWidth, Math.max(0, Math.ceil(textWidth - clipLeft) + 2))
    height: 22
    dark: ZudevPalette.dark
    selectionRevision: source ? source.selectionRevision : 0
    linesRevision: source && source.linesRevision !== undefined ? source.linesRevision : 0

    MouseArea {
        width: text.areaWidth
        height: text.height
        preventStealing: true
        cursorShape: Qt.IBeamCursor
        onPressed: (mouse) => {
            text.list.forceActiveFocus()
            text.source.beginSelection(text.row, text.side, text.offsetAt(mouse.x))
        }
        onPositionChanged: (mouse) => {
            const point = mapToItem(text.list.contentItem, mouse.x, mouse.y)
            const row = text.list.indexAt(text.list.contentX + 1, point.y)
            const item = row >= 0 ? text.list.itemAtIndex(row) : null
            const target = item && item.lineText ? item.lineText(text.side) : null
            if (!target)
                return
            const local = mapToItem(target, mouse.x, mouse.y)
            text.source.extendSelection(row, target.offsetAt(local.x))
        }
    }
}
