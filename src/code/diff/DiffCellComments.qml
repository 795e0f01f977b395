import QtQuick
import Zudev

// Under one cell of a side-by-side row: the comments of that side and its open editor, on the
// cell's ground (given by the row); shown only when there is either.
Rectangle {
    id: part

    required property int row
    required property string side
    required property int number
    required property var comments
    required property bool editing
    required property real columnWidth
    required property QtObject source
    readonly property string sideWord: side === "old" ? "avant" : "après"

    visible: (comments && comments.length > 0) || editing
    width: columnWidth
    height: parts.height

    Column {
        id: parts
        Repeater {
            model: part.comments
            DiffCommentBubble {
                required property var modelData
                compact: true
                maxWidth: part.columnWidth - 62 - 14
                commentID: modelData.id
                text: modelData.text
                onRemove: (id) => part.source.removeComment(id)
            }
        }
        Loader {
            active: part.editing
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
                        title: "Commentaire · ligne " + part.number + " " + part.sideWord
                        placeholder: qsTr("Remarque pour l’agent")
                        onCancel: part.source.closeEditor()
                        onAdd: (text) => part.source.submitComment(part.row, part.side, text)
                    }
                }
            }
        }
    }
}
