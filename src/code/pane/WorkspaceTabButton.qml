import QtQuick
import Zudev

// One tab of the strip: icon and title (a left click activates, a right click opens the menu),
// the options button with the tab's menu, and the close button.
Item {
    id: tabButton

    required property var tab
    required property CodePaneState pane
    readonly property bool isActive: tab.active
    readonly property bool isHovered: hover.hovered
    readonly property bool dark: ZudevPalette.dark
    property bool menuPresented: false

    width: 238
    height: 48
    objectName: "workspaceTab:" + tab.title

    HoverHandler { id: hover }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: tabButton.isActive ? (tabButton.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white")
             : tabButton.isHovered ? (tabButton.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.10))
             : "transparent"
    }

    Item {
        id: titleArea
        x: 10
        width: parent.width - 10 - 2 - 6 - 24 - 6 - 28
        height: parent.height

        Row {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            spacing: 6

            SymbolImage {
                width: 14
                anchors.verticalCenter: parent.verticalCenter
                symbol: tabButton.tab.symbol
                size: 12
                font.weight: Font.Medium
                color: tabButton.isActive ? ZudevPalette.textPrimary : ZudevPalette.textSecondary
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 14 - 6
                text: tabButton.tab.displayTitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                font.weight: tabButton.isActive ? Font.Medium : Font.Normal
                color: tabButton.isActive ? ZudevPalette.textPrimary : ZudevPalette.textSecondary
            }
        }

        // The click surface: left activates, right opens the menu without activating.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            cursorShape: Qt.PointingHandCursor
            onClicked: (mouse) => {
                if (mouse.button === Qt.RightButton) tabButton.menuPresented = true
                else tabButton.pane.activateTab(tabButton.tab.id)
            }
        }

        Accessible.role: Accessible.Button
        Accessible.name: tabButton.tab.displayTitle
        Accessible.onPressAction: tabButton.pane.activateTab(tabButton.tab.id)

        ToolTipArea { text: tabButton.tab.tooltip }
    }

    Item {
        id: optionsButton
        x: titleArea.x + titleArea.width + 6
        width: 24
        height: 44
        anchors.verticalCenter: parent.verticalCenter
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Options de l’onglet %1").arg(tabButton.tab.displayTitle)
        Accessible.onPressAction: tabButton.menuPresented = !tabButton.menuPresented

        SymbolImage {
            anchors.fill: parent
            symbol: "ellipsis"
            size: 11
            font.weight: Font.Medium
            color: tabButton.isActive || tabButton.isHovered || tabButton.menuPresented ? ZudevPalette.textSecondary
                                                                                         : "transparent"
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: tabButton.menuPresented = !tabButton.menuPresented
        }

        ToolTipArea { text: qsTr("Options de l’onglet") }

        InstantPopover {
            anchorItem: optionsButton
            arrowEdge: Qt.BottomEdge
            isPresented: tabButton.menuPresented
            onDismissed: tabButton.menuPresented = false

            SidebarMenuPanel {
                objectName: "workspaceTabMenu"
                width: 220
                entries: {
                    const rows = [
                        {title: qsTr("Fermer l’onglet"), symbol: "xmark", action: "close"},
                        {title: qsTr("Fermer les autres onglets"), symbol: "square.on.square", action: "closeOthers"},
                    ]
                    if (tabButton.tab.hasPath) {
                        rows.push({divider: true})
                        rows.push({title: qsTr("Copier le chemin"), symbol: "doc.on.doc", action: "copyPath"})
                    }
                    return rows
                }
                onChosen: (action) => {
                    // The menu closes before its action runs.
                    tabButton.menuPresented = false
                    if (action === "close") tabButton.pane.closeTab(tabButton.tab.id)
                    else if (action === "closeOthers") tabButton.pane.closeOtherTabs(tabButton.tab.id)
                    else if (action === "copyPath") tabButton.pane.copyTabPath(tabButton.tab.id)
                }
            }
        }
    }

    Item {
        x: optionsButton.x + optionsButton.width + 6
        width: 28
        height: 44
        anchors.verticalCenter: parent.verticalCenter
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Fermer %1").arg(tabButton.tab.title)
        Accessible.onPressAction: tabButton.pane.closeTab(tabButton.tab.id)

        SymbolImage {
            anchors.fill: parent
            symbol: "xmark"
            size: 9
            font.weight: Font.DemiBold
            color: tabButton.isActive || tabButton.isHovered ? ZudevPalette.textSecondary : "transparent"
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: tabButton.pane.closeTab(tabButton.tab.id)
        }

        ToolTipArea { text: qsTr("Fermer l’onglet") }
    }
}
