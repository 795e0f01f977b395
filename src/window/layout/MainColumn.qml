import QtQuick
import Zudev

// The main column: the toolbar row, then the shared chats, the new-chat sheet or the selected
// chat. Each of the three is rebuilt when its identity changes (the view id, the sheet's
// presentation id, the chat id).
Item {
    id: column

    required property ContentViewState view
    property real toolbarHeight: 44

    TitleBar {
        id: toolbar
        width: parent.width
        height: column.toolbarHeight
        view: column.view
    }

    Item {
        id: content
        y: toolbar.height
        width: parent.width
        height: parent.height - toolbar.height

        // The shared chats: opening a local chat leaves the page; the cloud settings open on their tab.
        RebuildingLoader {
            id: sharedChats
            anchors.fill: parent
            identity: column.view.sharedChatsViewID
            active: column.view.mainContent === "sharedChats"
            address: Qt.resolvedUrl("SharedChatsView.qml")
            initialProperties: () => ({model: column.view.model,
                                       accentColor: Qt.binding(() => column.view.accentColor)})
            onLoaded: (item) => {
                item.openLocalChat.connect((threadID) => column.view.openLocalChatFromSharedChats(threadID))
                item.openCloudSettings.connect(() => column.view.openCloudSettings())
            }
        }

        // The new-chat sheet, with the window's choices when the user asked for it.
        RebuildingLoader {
            id: newChat
            anchors.fill: parent
            identity: column.view.newChatPresentationID
            active: column.view.mainContent === "newChat"
            sourceComponent: NewChatSheet {
                model: column.view.model
                view: column.view
                preferredAccountID: column.view.showNewChat ? column.view.newChatAccountID : ""
                preferredHostID: column.view.showNewChat ? column.view.newChatHostID : ""
                preferredDirectory: column.view.showNewChat ? column.view.newChatDirectory : ""
                fontSize: column.view.fontSize
                accentColor: column.view.accentColor
                onClose: column.view.closeNewChat()
                onCreatingChange: (creating) => column.view.newChatCreating = creating
            }
        }

        // The selected chat: its column on the chat background, rebuilt for another chat. Its types
        // load after the window's first frame.
        RebuildingLoader {
            id: chat
            anchors.fill: parent
            identity: column.view.selectedThreadID
            active: column.view.mainContent === "chat"
            address: Qt.resolvedUrl("ChatView.qml")
            // The chat the instance was made for: a view of the chat just left must not turn to
            // the next one before it is replaced (its list would report the jump to the top).
            initialProperties: (identity) => ({view: column.view, threadID: identity})
        }
    }
}
