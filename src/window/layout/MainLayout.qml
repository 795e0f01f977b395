import QtQuick
import Zudev

// The window's row of columns: the navigation rail, the sidebar and its divider, the main
// column (toolbar above the chat, the new-chat sheet or the shared chats), then the code pane
// or the activity rail.
Item {
    id: layout

    required property ContentViewState view
    readonly property real toolbarHeight: 44

    PrimaryNavigationRail {
        id: rail
        height: parent.height
        model: layout.view.model
        selection: layout.view.railSelection
        buttonSize: 36
        onHomeRequested: layout.view.goHome()
        onSharedChatsRequested: layout.view.showSharedChatsDestination()
        onNewChatRequested: layout.view.openNewChat()
        onSearchRequested: layout.view.openSearch()
        onFilesRequested: layout.view.openCodePanel("", "projectFiles", false)
        onReviewRequested: layout.view.openCodePanel("", "changes", false)
        onBrowserRequested: layout.view.openCodePanel("", "browser", false)
        onSettingsRequested: layout.view.showManage = true
    }

    Sidebar {
        id: sidebar
        x: rail.width
        width: layout.view.displayedSidebarWidth
        height: parent.height
        visible: layout.view.sidebarVisibleInLayout
        sidebarState: layout.view.sidebar
        view: layout.view
        enabled: layout.view.sidebar.enabled
    }

    SplitDivider {
        id: sidebarDivider
        // The divider's 10 points lie over the sidebar's trailing edge and the main column.
        x: sidebar.x + sidebar.width
        width: 10
        height: parent.height
        visible: sidebar.visible
        z: 2
        label: "Redimensionner la barre latérale"
        valueText: layout.view.pointsText(layout.view.displayedSidebarWidth)
        strokeAlignment: Qt.AlignLeft
        onChange: (translation) => layout.view.sidebarDragChanged(translation)
        onEnd: (translation) => layout.view.sidebarDragEnded(translation)
    }

    MainColumn {
        id: mainColumn
        x: sidebar.visible ? sidebarDivider.x + sidebarDivider.width : rail.width
        width: Math.max(440, rightColumn.x - x)
        height: parent.height
        view: layout.view
        toolbarHeight: layout.toolbarHeight
    }

    RightColumn {
        id: rightColumn
        x: parent.width - width
        height: parent.height
        view: layout.view
    }
}
