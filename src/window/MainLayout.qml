import QtQuick
import Zudev

// The window's row of columns: the navigation rail, the sidebar and its divider, the main
// column (toolbar above the chat, the new-chat sheet or the shared chats), then the code pane
// or the activity rail.
Item {
    id: layout

    required property ContentViewState view
    readonly property real toolbarHeight: 44

    // Slot: the navigation rail (model, the eight destinations, the current one, buttons of 36).
    ViewSlot {
        id: rail
        width: 52
        height: parent.height
        name: "Rail"

        Rectangle {
            anchors.fill: parent
            z: -1
            color: ZudevPalette.dark ? Qt.rgba(42 / 255, 42 / 255, 42 / 255, 1) : Qt.rgba(242 / 255, 242 / 255, 244 / 255, 1)
        }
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
