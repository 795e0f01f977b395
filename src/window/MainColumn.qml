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

        // Slot: the shared chats (model, onOpenLocalChat(threadID), onOpenCloudSettings).
        RebuildingLoader {
            id: sharedChats
            anchors.fill: parent
            identity: column.view.sharedChatsViewID
            active: column.view.mainContent === "sharedChats"
            sourceComponent: ViewSlot {
                name: "SharedChatsView"
            }
        }

        // Slot: the new-chat sheet (model, preferredAccountID, preferredHostID and
        // preferredDirectory when seeded, onClose, onCreatingChange(creating)).
        RebuildingLoader {
            id: newChat
            anchors.fill: parent
            identity: column.view.newChatPresentationID
            active: column.view.mainContent === "newChat"
            sourceComponent: ViewSlot {
                name: "NewChatSheet"
                closable: column.view.showNewChat
                onClose: column.view.closeNewChat()
            }
        }

        // The selected chat: its column on the chat background, rebuilt for another chat.
        RebuildingLoader {
            id: chat
            anchors.fill: parent
            identity: column.view.selectedThreadID
            active: column.view.mainContent === "chat"
            sourceComponent: ChatView {
                view: column.view
                threadID: column.view.selectedThreadID
            }
        }
    }
}
