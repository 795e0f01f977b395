import QtQuick
import Zudev

// The "Ravev" navigation menu of the sidebar's header bar: new chat, search, settings.
Item {
    id: menu

    required property SidebarState sidebarState
    readonly property bool dark: ZudevPalette.dark

    width: label.implicitWidth + 12
    height: 30
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: qsTr("Ravev")
    Accessible.onPressAction: sidebarState.menuPresented = !sidebarState.menuPresented

    SidebarHoverBackground {
        anchors.fill: parent
        hovered: area.containsMouse
        selected: menu.sidebarState.menuPresented
    }

    Row {
        id: label
        x: 0
        anchors.verticalCenter: parent.verticalCenter
        spacing: 7

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Ravev")
            color: menu.dark ? Qt.rgba(185 / 255, 185 / 255, 185 / 255, 1) : ZudevPalette.textSecondary
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }

        SymbolImage {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "chevron.down"
            size: 9
            font.weight: Font.Medium
            color: menu.dark ? Qt.rgba(118 / 255, 118 / 255, 118 / 255, 1) : ZudevPalette.textTertiary
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: menu.sidebarState.menuPresented = !menu.sidebarState.menuPresented
    }

    ToolTipText {
        shown: area.containsMouse && !menu.sidebarState.menuPresented
        text: qsTr("Navigation Ravev")
    }

    InstantPopover {
        anchorItem: menu
        arrowEdge: Qt.BottomEdge
        isPresented: menu.sidebarState.menuPresented
        onDismissed: menu.sidebarState.menuPresented = false
        contentAddress: "SidebarMenuPanel.qml"
        contentProperties: ({
            width: 188,
            padding: 6,
            dividerPadding: 4,
            entries: [
                {title: "Nouveau chat", symbol: "square.and.pencil", action: "newChat"},
                {title: "Rechercher", symbol: "magnifyingglass", action: "search"},
                {divider: true},
                {title: "Réglages", symbol: "gearshape", action: "settings"}
            ]
        })
        onContentLoaded: (content) => content.chosen.connect((action) => menu.sidebarState.chooseMenuEntry(action))
    }
}
