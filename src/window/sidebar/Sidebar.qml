import QtQuick
import Qt.labs.qmlmodels
import Zudev

// The sidebar: the header bar (navigation menu, running chats, search), the new-chat row, a
// separator, and the scrolling list of sections, project headers and chats.
Rectangle {
    id: sidebar

    required property SidebarState sidebarState
    required property ContentViewState view
    readonly property bool dark: ZudevPalette.dark
    readonly property alias list: list

    color: dark ? Qt.rgba(35 / 255, 35 / 255, 35 / 255, 1) : Qt.rgba(249 / 255, 249 / 255, 249 / 255, 1)
    clip: true

    Item {
        id: header
        width: parent.width
        height: 60

        SidebarNavigationMenu {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            sidebarState: sidebar.sidebarState
        }

        Row {
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            SidebarRunningChatsButton {
                sidebarState: sidebar.sidebarState
                badgeColor: sidebar.view.accentColor
            }

            SidebarSearchRow {
                onActivated: sidebar.view.openSearch()
            }
        }
    }

    SidebarNewChatRow {
        id: newChatRow
        y: header.height - 5
        width: parent.width
        onActivated: sidebar.view.openNewChat()
    }

    Rectangle {
        id: separator
        y: newChatRow.y + newChatRow.height + 1
        width: parent.width
        height: 1
        color: sidebar.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
    }

    ListView {
        id: list
        y: separator.y + 1
        width: parent.width
        height: parent.height - y
        topMargin: 22
        bottomMargin: 20
        clip: true
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        model: sidebar.sidebarState.rows

        delegate: DelegateChooser {
            role: "kind"

            DelegateChoice {
                roleValue: "section"

                SidebarSectionRow {
                    width: ListView.view.width
                    onNewChatWithoutProject: sidebar.view.openNewChatWithoutProject()
                }
            }

            DelegateChoice {
                roleValue: "project"

                ProjectSidebarHeader {
                    width: ListView.view.width
                    sidebarState: sidebar.sidebarState
                }
            }

            DelegateChoice {
                roleValue: "thread"

                ThreadSidebarRow {
                    width: ListView.view.width
                    sidebarState: sidebar.sidebarState
                }
            }
        }
    }
}
