import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The editor of one line comment: the remark goes out exactly as typed; its owner closes it.
Column {
    id: editor

    property string title
    property string placeholder
    readonly property alias text: field.text
    readonly property real lineHeight: fieldMetrics.height

    signal cancel()
    signal add(string text)

    spacing: 7

    Text {
        width: parent.width
        text: editor.title
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        font.pixelSize: 11
        font.weight: Font.Medium
        color: ZudevPalette.textPrimary
    }
    FontMetrics {
        id: fieldMetrics
        font: field.font
    }
    ScrollView {
        id: scroller
        width: parent.width
        // Two lines at first, growing to five, then scrolling.
        height: Math.min(Math.max(field.contentHeight, 2 * editor.lineHeight), 5 * editor.lineHeight)
                + field.topPadding + field.bottomPadding
        TextArea {
            id: field
            objectName: "diffCommentField"
            placeholderText: editor.placeholder
            Accessible.name: editor.placeholder
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font.pixelSize: 13
            color: ZudevPalette.textPrimary
            placeholderTextColor: ZudevPalette.textTertiary
            background: Rectangle {
                radius: 5
                color: ZudevPalette.dark ? Qt.rgba(0, 0, 0, 0.25) : "white"
                border.color: ZudevPalette.overlay(0.2)
            }
            Component.onCompleted: forceActiveFocus()
        }
    }
    Row {
        spacing: 7
        BorderedButton {
            objectName: "diffCommentCancel"
            text: qsTr("Annuler")
            fontSize: 12
            onClicked: editor.cancel()
        }
        BorderedButton {
            objectName: "diffCommentAdd"
            text: qsTr("Ajouter")
            fontSize: 12
            enabled: DiffWidgets.canAddComment(field.text)
            onClicked: editor.add(field.text)
        }
    }
}
