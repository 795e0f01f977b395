import QtQuick
import Zudev

// The strip across the top of the code pane: the tabs (scrolling when they do not fit), the
// open-tabs menu when they overflow, new tab, expand and hide.
Rectangle {
    id: strip

    required property CodePaneState pane
    readonly property bool dark: ZudevPalette.dark

    height: 48
    color: dark ? Qt.rgba(34 / 255, 34 / 255, 34 / 255, 1) : Qt.rgba(249 / 255, 249 / 255, 249 / 255, 1)

    // The tab's leading edge at the scroller's, as far as the row allows.
    function scrollTo(tabID) { tabList.contentX = strip.pane.tabScrollTo(tabID, tabList.contentX, tabList.width) }
    // A narrower strip (a resize, the pane's first measure after a restore) or another active
    // tab (the one after a closed one) keeps the active tab in view.
    function keepActiveTabInView() {
        tabList.contentX = strip.pane.tabScrollKeepingActive(tabList.contentX, tabList.width)
    }
    readonly property string activeTabID: strip.pane.activeTabID
    onActiveTabIDChanged: keepActiveTabInView()

    Connections {
        target: strip.pane
        function onTabScrollRequested(tabID) { Qt.callLater(strip.scrollTo, tabID) }
    }

    Row {
        anchors.fill: parent

        // A flickable rather than a list view: a new list of tabs (a page's title, a closed tab)
        // keeps the scroll position instead of going back to the first tab.
        Flickable {
            id: tabList
            objectName: "workspaceTabList"
            width: strip.pane.tabScrollerWidth
            height: 48
            clip: true
            contentWidth: strip.pane.tabsWidth
            contentHeight: 48
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            // Fewer tabs leave no empty space after the last tab.
            onWidthChanged: strip.keepActiveTabInView()
            onContentWidthChanged: contentX = Math.max(0, Math.min(contentX, contentWidth - width))

            Repeater {
                model: strip.pane.tabs
                delegate: WorkspaceTabButton {
                    required property var modelData
                    required property int index
                    // Where the pane's scroll arithmetic counts it: 238 wide, 4 apart, 4 in.
                    x: 4 + index * (238 + 4)
                    tab: modelData
                    pane: strip.pane
                    // A tab scrolled wholly out of the strip is hidden: the clip hides its
                    // picture, not its place (over the chat column) from accessibility.
                    visible: x + width > tabList.contentX && x < tabList.contentX + tabList.width
                }
            }
            Component.onCompleted: if (strip.pane.activeTabID !== "") Qt.callLater(strip.scrollTo, strip.pane.activeTabID)
        }

        RavevMenuButton {
            id: openTabsMenu
            objectName: "openTabsMenu"
            visible: strip.pane.showsOverflowMenu
            width: 28
            height: 48
            // The tabs' own titles: a browser page's title is not used here.
            items: strip.pane.tabs.map((tab) => ({
                title: tab.title,
                symbol: tab.symbol,
                selected: tab.active,
                action: () => strip.pane.activateTab(tab.id)
            }))
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTr("Onglets ouverts")

            PaneChromeIcon {
                anchors.centerIn: parent
                symbol: "chevron.down"
            }
            ToolTipArea {
                text: qsTr("Onglets ouverts")
                suppressed: openTabsMenu.menu.isPresented
            }
        }

        Item {
            objectName: "newTabButton"
            width: 32
            height: 48
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Nouvel onglet")
            Accessible.onPressAction: strip.pane.openNewBrowserTab()

            PaneChromeIcon {
                anchors.centerIn: parent
                symbol: "plus"
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: strip.pane.openNewBrowserTab()
            }
            ToolTipArea { text: qsTr("Nouvel onglet") }
        }

        Item {
            width: Math.max(0, strip.width - tabList.width - (strip.pane.showsOverflowMenu ? 28 : 0) - 32 - 32 - 40 - 4)
            height: 48
        }

        Item {
            width: 32
            height: 48
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Agrandir ou restaurer le panneau droit")
            Accessible.onPressAction: strip.pane.requestToggleExpand()

            PaneChromeIcon {
                anchors.centerIn: parent
                symbol: "arrow.up.left.and.arrow.down.right"
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: strip.pane.requestToggleExpand()
            }
            ToolTipArea { text: qsTr("Agrandir ou restaurer le panneau droit") }
        }

        Item {
            objectName: "hidePaneButton"
            width: 40
            height: 48
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Masquer le panneau droit")
            Accessible.onPressAction: strip.pane.requestClose()

            PaneChromeIcon {
                anchors.centerIn: parent
                symbol: "sidebar.right"
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: strip.pane.requestClose()
            }
            ToolTipArea { text: qsTr("Masquer le panneau droit") }
        }
    }
}
