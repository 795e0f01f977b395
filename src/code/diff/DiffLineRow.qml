import QtQuick
import Zudev

// One line of the unified layout: gutter and code, then its comments and the open editor.
Item {
    id: row

    required property int index
    required property string lineKind
    required property int number
    required property var comments
    required property string editing
    required property real rowWidth
    required property string filePath
    property QtObject source: ListView.view ? ListView.view.model : null
    readonly property int hunkEntry: -1

    function lineText(side) { return side === "" ? code : null }

    width: rowWidth
    height: line.height + (extras.item ? extras.item.height : 0)

    Rectangle {
        id: line
        width: row.rowWidth
        height: 22
        color: DiffWidgets.rowBackground(row.lineKind, ZudevPalette.dark)

        HoverHandler { id: hover }

        DiffLineGutter {
            number: row.number
            kind: row.lineKind
            hovered: hover.hovered
            isEditing: row.editing !== ""
            accessibilityLabel: row.number >= 0 ? "Commenter la ligne " + row.number + " de " + row.filePath : ""
            onComment: row.source.openEditor(row.index, "")
        }
        DiffLineTextArea {
            id: code
            list: row.ListView.view
            source: row.source
            rowWidth: row.rowWidth
            row: row.index
            side: ""
            color: row.lineKind === "header" ? ZudevPalette.textSecondary : ZudevPalette.textPrimary
        }
    }
    // Most lines have no comment and no editor: their parts are made only when there are some.
    Loader {
        id: extras
        y: line.height
        active: (row.comments && row.comments.length > 0) || row.editing !== ""
        sourceComponent: Column {
            Repeater {
                model: row.comments
                DiffCommentBubble {
                    required property var modelData
                    commentID: modelData.id
                    text: modelData.text
                    onRemove: (id) => row.source.removeComment(id)
                }
            }
            Loader {
                active: row.editing !== ""
                visible: active
                sourceComponent: Item {
                    readonly property color accent: ZudevPalette.accentColor(DiffWidgets.accentName(), DiffWidgets.accentHex())
                    implicitWidth: 62 + 290
                    implicitHeight: box.height + 10
                    Rectangle {
                        id: box
                        x: 62
                        y: 5
                        width: 290
                        height: editor.implicitHeight + 20
                        radius: 12
                        color: Qt.rgba(parent.accent.r, parent.accent.g, parent.accent.b, 0.08)
                        DiffCommentEditor {
                            id: editor
                            x: 10
                            y: 10
                            width: 270
                            title: "Commentaire · " + row.filePath + ":" + row.number
                            placeholder: qsTr("Écris une remarque pour l’agent")
                            onCancel: row.source.closeEditor()
                            onAdd: (text) => row.source.submitComment(row.index, "", text)
                        }
                    }
                }
            }
        }
    }
}
