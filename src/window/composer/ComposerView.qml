import QtQuick
import Zudev

// The composer bar under a chat's transcript: the chat's queued messages, the slash menu and
// help, the composer box and its error lines. One per chat: the window makes a new one for
// another chat.
Item {
    id: composer

    required property var model
    required property string threadID
    property real fontSize: 13
    // The window's "/goal": a function of the argument answering true when it took the command.
    property var slashGoalHandler

    readonly property alias composerState: view
    readonly property alias box: box

    signal customModelRequested(string threadID, string text)
    signal attachmentPanelRequested()

    implicitHeight: stack.implicitHeight + 20

    // Declared first, so it goes before the editor and still reads its last keystrokes.
    ComposerViewState {
        id: view
        model: composer.model
        threadID: composer.threadID
        editor: box.editor.controller
        slashGoalHandler: composer.slashGoalHandler
        onCustomModelRequested: (threadID, text) => composer.customModelRequested(threadID, text)
    }

    Column {
        id: stack
        width: parent.width
        spacing: 9

        QueuedMessageStack {
            objectName: "queuedMessageStack"
            width: parent.width
            model: composer.model
            threadID: composer.threadID
        }

        // The menu and the help are made while they show: most messages are typed without them.
        Loader {
            active: view.showsSlashMenu
            visible: active
            width: parent.width
            sourceComponent: ComposerSlashMenu {
                view: composer.composerState
            }
        }

        Loader {
            active: view.showSlashHelp
            visible: active
            width: parent.width
            sourceComponent: ComposerSlashHelp {
                view: composer.composerState
            }
        }

        ComposerBox {
            id: box
            objectName: "composerBox"
            width: parent.width
            view: view
            fontSize: composer.fontSize
            onOpenAttachmentPanel: composer.attachmentPanelRequested()
        }

        Text {
            visible: text !== ""
            width: parent.width
            leftPadding: 12
            rightPadding: 12
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: view.dictation.errorMessage
            font.pixelSize: 11
            color: ZudevPalette.dark ? Qt.rgba(1, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1)
        }

        Text {
            visible: text !== ""
            leftPadding: 12
            rightPadding: 12
            textFormat: Text.PlainText
            text: view.slashError
            font.pixelSize: 11
            color: ZudevPalette.dark ? Qt.rgba(1, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1)
        }
    }
}
