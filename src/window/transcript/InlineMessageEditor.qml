import QtQuick
import QtQuick.Controls.Basic
import Zudev

// A sent user message opened for editing: its text area keeps the size measured from the stored
// text; Ctrl+Return sends (when allowed), Escape cancels, Return breaks the line.
Item {
    id: editor

    property string messageID
    property string messageText
    property int attachmentCount: 0
    property real fontSize: 14
    property real userBubbleWidth: 0
    // Sends the text; true when the resend was accepted.
    property var saveAction: (text) => false

    signal cancel()

    implicitHeight: box.height

    function send() {
        if (!editorState.canSend) return
        const state = editorState
        state.sent(editor.saveAction(state.text))
    }

    MessageEditorState {
        id: editorState
        messageText: editor.messageText
        fontSize: editor.fontSize
        userBubbleWidth: editor.userBubbleWidth
        attachmentCount: editor.attachmentCount
        Component.onCompleted: text = editor.messageText
    }

    Rectangle {
        id: box
        anchors.right: parent.right
        width: column.implicitWidth + 28
        height: column.implicitHeight + 28
        radius: 12
        color: ZudevPalette.dark ? Qt.rgba(40 / 255, 40 / 255, 40 / 255, 1) : Qt.rgba(243 / 255, 243 / 255, 243 / 255, 1)

        Column {
            id: column
            x: 14
            y: 14
            spacing: 8

            ScrollView {
                width: editorState.editorWidth
                height: editorState.editorHeight
                clip: true
                ScrollBar.vertical.policy: ScrollBar.AlwaysOff
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                TextArea {
                    id: area
                    objectName: "inline-message-editor-" + editor.messageID
                    textFormat: TextEdit.PlainText
                    text: editorState.text
                    onTextChanged: editorState.text = text
                    wrapMode: TextArea.Wrap
                    font.pixelSize: editor.fontSize
                    color: ZudevPalette.textPrimary
                    padding: 0
                    background: null
                    focus: true
                    Component.onCompleted: { forceActiveFocus(); cursorPosition = length }
                    Keys.onPressed: (event) => {
                        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                && (event.modifiers & Qt.ControlModifier)) {
                            editor.send()
                            event.accepted = true
                        } else if (event.key === Qt.Key_Escape) {
                            editor.cancel()
                            event.accepted = true
                        }
                    }
                }
            }

            Text {
                visible: editorState.attachmentNote !== ""
                textFormat: Text.PlainText
                text: editorState.attachmentNote
                font.pixelSize: 11
                color: ZudevPalette.textSecondary
            }

            Text {
                objectName: "inline-message-editor-failure"
                visible: editorState.failed
                width: editorState.editorWidth
                wrapMode: Text.Wrap
                text: qsTr("La reprise n’a pas pu démarrer. Vérifie le dossier ou le compte puis réessaie.")
                font.pixelSize: 11
                color: "red"
            }

            Row {
                anchors.right: parent.right
                spacing: 8

                Rectangle {
                    objectName: "inline-message-editor-cancel"
                    width: cancelText.implicitWidth + 26
                    height: 29
                    radius: 12
                    color: Qt.rgba(1, 1, 1, 0.035)
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.08)
                    Accessible.role: Accessible.Button
                    Accessible.name: cancelText.text
                    Text {
                        id: cancelText
                        anchors.centerIn: parent
                        text: qsTr("Annuler")
                        font.pixelSize: 13
                        color: ZudevPalette.textSecondary
                    }
                    TapHandler { onTapped: editor.cancel() }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }

                Rectangle {
                    objectName: "inline-message-editor-send"
                    width: sendText.implicitWidth + 28
                    height: 29
                    radius: 12
                    enabled: editorState.canSend
                    opacity: enabled ? 1 : 0.45
                    color: Qt.rgba(1, 1, 1, 0.88)
                    Accessible.role: Accessible.Button
                    Accessible.name: sendText.text
                    Text {
                        id: sendText
                        anchors.centerIn: parent
                        text: qsTr("Envoyer")
                        font.pixelSize: 13
                        color: Qt.rgba(0, 0, 0, 0.86)
                    }
                    TapHandler { onTapped: editor.send() }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }
        }
    }
}
