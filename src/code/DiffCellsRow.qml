import QtQuick
import Zudev

// A side-by-side row: the old cell and the new cell, 1 point apart over the divider colour.
Rectangle {
    id: row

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

    function lineText(side) { return side === "old" ? oldCell.code : side === "new" ? newCell.code : null }

    width: 2 * rowWidth + 1
    height: Math.max(oldCell.height, newCell.height)
    color: Qt.rgba(ZudevPalette.textPrimary.r, ZudevPalette.textPrimary.g, ZudevPalette.textPrimary.b, 0.1)

    DiffCell {
        id: oldCell
        row: row.index
        side: "old"
        lineKind: row.lineKind
        number: row.number
        comments: row.comments
        editing: row.editing === "old"
        columnWidth: row.rowWidth
        filePath: row.filePath
        source: row.source
        list: row.ListView.view
    }
    DiffCell {
        id: newCell
        x: row.rowWidth + 1
        row: row.index
        side: "new"
        lineKind: row.newKind
        number: row.newNumber
        comments: row.newComments
        editing: row.editing === "new"
        columnWidth: row.rowWidth
        filePath: row.filePath
        source: row.source
        list: row.ListView.view
    }
}
