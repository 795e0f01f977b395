import QtQuick
import Zudev

// A side-by-side row: the old cell and the new cell, 1 point apart over the divider colour, each
// a line (its gutter and code, or an empty area) with that side's comments and editor under it.
// A screen of rows is made in one frame, so each cell is only its line's few items; one hover
// handler and one loader serve both.
Rectangle {
    id: cells

    required property int index
    required property string lineKind
    required property int number
    required property var comments
    required property string newKind
    required property int newNumber
    required property var newComments
    required property string editing
    required property real rowWidth
    required property string filePath
    property QtObject source: ListView.view ? ListView.view.model : null
    readonly property int hunkEntry: -1
    // Behind a line, the cell's ground under the kind's tint.
    readonly property color ground: ZudevPalette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
    readonly property real newX: rowWidth + 1

    function lineText(side) { return side === "old" ? oldCode : side === "new" ? newCode : null }

    width: 2 * rowWidth + 1
    height: 22 + (extras.item ? extras.item.height : 0)
    color: Qt.rgba(ZudevPalette.textPrimary.r, ZudevPalette.textPrimary.g, ZudevPalette.textPrimary.b, 0.1)

    // Over a cell's line, not its comments.
    HoverHandler { id: hover }
    readonly property bool overLine: hover.hovered && hover.point.position.y < 22

    Rectangle {
        width: cells.rowWidth
        height: 22
        color: Qt.tint(cells.ground, DiffWidgets.rowBackground(cells.lineKind, ZudevPalette.dark))

        DiffLineGutter {
            visible: cells.number >= 0
            number: cells.number
            kind: cells.lineKind
            hovered: cells.overLine && hover.point.position.x < cells.rowWidth
            isEditing: cells.editing === "old"
            accessibilityLabel: "Commenter la ligne " + cells.number + " de " + cells.filePath + ", avant"
            onComment: cells.source.openEditor(cells.index, "old")
        }
        DiffLineTextArea {
            id: oldCode
            visible: cells.number >= 0
            list: cells.ListView.view
            source: cells.source
            rowWidth: cells.rowWidth
            row: cells.index
            side: "old"
            color: ZudevPalette.textPrimary
        }
    }
    Rectangle {
        x: cells.newX
        width: cells.rowWidth
        height: 22
        color: Qt.tint(cells.ground, DiffWidgets.rowBackground(cells.newKind, ZudevPalette.dark))

        DiffLineGutter {
            visible: cells.newNumber >= 0
            number: cells.newNumber
            kind: cells.newKind
            hovered: cells.overLine && hover.point.position.x >= cells.newX
            isEditing: cells.editing === "new"
            accessibilityLabel: "Commenter la ligne " + cells.newNumber + " de " + cells.filePath + ", après"
            onComment: cells.source.openEditor(cells.index, "new")
        }
        DiffLineTextArea {
            id: newCode
            visible: cells.newNumber >= 0
            originX: cells.newX
            list: cells.ListView.view
            source: cells.source
            rowWidth: cells.rowWidth
            row: cells.index
            side: "new"
            color: ZudevPalette.textPrimary
        }
    }
    // Most rows have no comment and no editor: their parts are made only when there are some.
    Loader {
        id: extras
        y: 22
        active: (cells.comments && cells.comments.length > 0) || (cells.newComments && cells.newComments.length > 0)
            || cells.editing !== ""
        sourceComponent: Item {
            height: Math.max(oldPart.visible ? oldPart.height : 0, newPart.visible ? newPart.height : 0)
            DiffCellComments {
                id: oldPart
                color: cells.ground
                row: cells.index
                side: "old"
                number: cells.number
                comments: cells.comments
                editing: cells.editing === "old"
                columnWidth: cells.rowWidth
                source: cells.source
            }
            DiffCellComments {
                id: newPart
                x: cells.newX
                color: cells.ground
                row: cells.index
                side: "new"
                number: cells.newNumber
                comments: cells.newComments
                editing: cells.editing === "new"
                columnWidth: cells.rowWidth
                source: cells.source
            }
        }
    }
}
