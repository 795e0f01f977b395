import QtQuick
import Zudev

// One chat in the main column: its chat column, and the file panel whose chosen files go to
// the chat's draft.
Item {
    id: chatView

    required property ContentViewState view
    required property string threadID
    readonly property alias chatColumn: chatColumn

    ChatColumn {
        id: chatColumn
        anchors.fill: parent
        appModel: chatView.view.model
        view: chatView.view
        threadID: chatView.threadID
        onAttachmentPanelRequested: chatView.openAttachmentPanel()
        // The window's "Autre modèle" dialog, for this chat.
        onCustomModelRequested: (threadID, text) => {
            chatView.view.customModelText = text
            chatView.view.customModelThreadID = threadID
        }
    }

    Connections {
        target: chatView.view
        function onAttachmentPanelRequested() { chatView.openAttachmentPanel() }
    }

    function openAttachmentPanel() {
        if (!chatView.Window.window) {
            if (chatView.view.model) chatView.view.model.errorText = "La fenêtre Zudev est introuvable."
            return
        }
        attachmentPanel.active = true
        attachmentPanel.item.open()
    }

    // Made the first time it is asked for: most openings of a chat never show it.
    Loader {
        id: attachmentPanel
        active: false
        sourceComponent: AttachmentPanel {
            onChosen: (urls) => chatColumn.chatState.addAttachmentFiles(urls)
        }
    }
}
