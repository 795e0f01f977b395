import QtQuick
import Zudev

// One side of a side-by-side row: the line with its gutter (or an empty area), then the
// comments of that side and its editor.
// Only an item: the line's own rectangle, or the comments' one, paints the cell's ground.
Item {
    id: cell

    required property int row
    required property string side
    required property string lineKind
    required property int number
    required property var comments
    required property bool editing
    required property real columnWidth
    required property string filePath
    required property QtObject source
    required property Item list
    readonly property string sideWord: side === "old" ? "avant" : "après"
    readonly property alias code: code

    readonly property color ground: ZudevPalette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"

    width: columnWidth
    height: line.height + (extras.item ? extras.item.height : 0)

    Rectangle {
        id: line
        width: cell.columnWidth
        height: 22
        // The kind's tint laid over the ground, as a tinted line over the cell's ground looked.
        color: Qt.tint(cell.ground, DiffWidgets.rowBackground(cell.lineKind, ZudevPalette.dark))

        HoverHandler { id: hover }

        DiffLineGutter {
            visible: cell.number >= 0
            number: cell.number
            kind: cell.lineKind
            hovered: hover.hovered
            isEditing: cell.editing
            accessibilityLabel: "Commenter la ligne " + cell.number + " de " + cell.filePath + ", " + cell.sideWord
            onComment: cell.source.openEditor(cell.row, cell.side)
        }
        DiffLineTextArea {
            id: code
            visible: cell.number >= 0
            x: startX + clipLeft
            originX: cell.x
            list: cell.list
            source: cell.source
            rowWidth: cell.columnWidth
            row: cell.row
            side: cell.side
            color: ZudevPalette.textPrimary
        }
    }
    // Most cells have no comment and no editor: their parts are made only when there are some.
    Loader {
        id: extras
        y: line.height
        active: (cell.comments && cell.comments.length > 0) || cell.editing
        sourceComponent: Rectangle {
            width: cell.columnWidth
            height: parts.height
            color: cell.ground
            Column {
                id: parts
                Repeater {
                    model: cell.comments
                    DiffCommentBubble {
                        required property var modelData
                        compact: true
                        maxWidth: cell.columnWidth - 62 - 14
                        commentID: modelData.id
                        text: modelData.text
                        onRemove: (id) => cell.source.removeComment(id)
                    }
                }
                Loader {
                    active: cell.editing
                    visible: active
                    sourceComponent: Item {
                        readonly property color accent: ZudevPalette.accentColor(DiffWidgets.accentName(), DiffWidgets.accentHex())
                        implicitWidth: 62 + 288
                        implicitHeight: box.height + 8
                        Rectangle {
                            id: box
                            x: 62
                            y: 4
                            width: 288
                            height: editor.implicitHeight + 18
                            radius: 12
                            color: Qt.rgba(parent.accent.r, parent.accent.g, parent.accent.b, 0.08)
                            DiffCommentEditor {
                                id: editor
                                x: 9
                                y: 9
                                width: 270
                                title: "Commentaire · ligne " + cell.number + " " + cell.sideWord
                                placeholder: qsTr("Remarque pour l’agent")
                                onCancel: cell.source.closeEditor()
                                onAdd: (text) => cell.source.submitComment(cell.row, cell.side, text)
                            }
                        }
                    }
                }
            }
        }
    }
}
