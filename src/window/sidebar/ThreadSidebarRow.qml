import QtQuick
import Zudev

// One chat of the sidebar: its title, a branch symbol for a worktree, and one status mark
// (spinner while busy, blue dot when a reply waits, pin). Click selects, a double click
// renames, the menu square or a right click opens its options.
Item {
    id: row

    required property SidebarState sidebarState
    required property string threadID
    required property string title
    required property string worktreeBranch
    required property string toolTip
    required property bool isPinned
    required property bool ready
    required property bool busy
    required property bool selected
    required property bool cloudRequested
    readonly property bool dark: ZudevPalette.dark
    readonly property color secondaryTone: dark ? Qt.rgba(185 / 255, 185 / 255, 185 / 255, 1) : ZudevPalette.textSecondary
    readonly property color tertiaryTone: dark ? Qt.rgba(118 / 255, 118 / 255, 118 / 255, 1) : ZudevPalette.textTertiary
    // Where the popup points: x from the row's trailing edge, y from its top.
    property point menuAnchor: Qt.point(23, 16)
    property bool menuPresented: false
    // Set aside by the list until it shows another chat.
    property bool pooled: false

    function openMenu(fromTrailingEdge, fromTop) {
        menuAnchor = Qt.point(fromTrailingEdge, fromTop)
        menuPresented = true
    }

    function choose(action) {
        menuPresented = false
        if (action === "rename") sidebarState.renameThread(threadID)
        else if (action === "pin") sidebarState.toggleThreadPin(threadID)
        else if (action === "cloud") sidebarState.toggleThreadCloud(threadID)
        else if (action === "delete") sidebarState.deleteThread(threadID)
    }

    height: 32
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: sidebarState.selectThread(threadID)
    // No named accessible actions here: the options open from the keyboard.
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            openMenu(23, 16)
            event.accepted = true
        }
    }
    // A delegate set aside or shown for another chat closes the popup it had.
    ListView.onPooled: { menuPresented = false; pooled = true }
    ListView.onReused: { menuPresented = false; pooled = false }
    onThreadIDChanged: menuPresented = false
    onMenuPresentedChanged: if (menuPresented) menu.active = true

    HoverHandler {
        id: hover
    }

    Item {
        id: body
        x: 8
        width: parent.width - 16
        height: parent.height

        SidebarHoverBackground {
            anchors.fill: parent
            selected: row.selected
            hovered: hover.hovered
        }

        Text {
            x: 32
            width: Math.max(0, parent.width - 32 - 48 - (branch.item ? branch.width + 8 : 0))
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            text: row.title
            color: row.secondaryTone
            font.pixelSize: 14
            elide: Text.ElideRight
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            textFormat: Text.PlainText
        }

        // The marks below are made only for the rows that show them: most rows show none.
        Loader {
            id: branch
            x: parent.width - 48 - width
            height: parent.height
            active: row.worktreeBranch !== ""
            sourceComponent: SymbolImage {
                symbol: "arrow.triangle.branch"
                size: 11
                color: row.tertiaryTone
            }
        }

        // The status mark, right-aligned in a 28-point frame 10 from the trailing edge.
        Item {
            x: parent.width - 10 - 20
            width: 20
            height: parent.height

            // Made while busy, from its file: most rows never are, a spinner apiece is two shapes,
            // and the shapes' module then loads with the first busy chat. The name is resolved
            // only then, beside the loader's own file (the module's views share one folder).
            OnDemandLoader {
                anchors.centerIn: parent
                wanted: row.busy
                address: "SidebarBusyDot.qml"
                initialProperties: ({tone: Qt.binding(() => row.tertiaryTone)})
            }

            Rectangle {
                anchors.centerIn: parent
                visible: !row.busy && row.ready
                width: 8
                height: 8
                radius: 4
                color: Qt.rgba(0, 136 / 255, 224 / 255, 1)
                Accessible.role: Accessible.Indicator
                Accessible.name: qsTr("Réponse prête")
            }

            Loader {
                anchors.centerIn: parent
                active: !row.busy && !row.ready && row.isPinned
                sourceComponent: SymbolImage {
                    symbol: "pin.fill"
                    size: 11
                    color: row.tertiaryTone
                    Accessible.role: Accessible.Indicator
                    Accessible.name: qsTr("Épinglé")
                }
            }
        }

        SidebarClickSurface {
            anchors.fill: parent
            selected: row.selected
            hovered: hover.hovered
            onSelect: row.sidebarState.selectThread(row.threadID)
            onRename: row.sidebarState.renameThread(row.threadID)
            onMenu: (x, y) => row.openMenu(x, y)
        }

        // The menu square as assistive technologies reach it; the surface above takes its clicks.
        Item {
            readonly property rect square: SidebarClickRules.menuButtonRect(body.width, body.height)
            x: square.x
            y: square.y
            width: square.width
            height: square.height
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Options")
            Accessible.onPressAction: row.openMenu(23, 16)
        }

        // Made the first time the menu opens: a popup apiece would weigh on every row the list
        // makes. The loader sits where the popup points.
        Loader {
            id: menu
            x: body.width - row.menuAnchor.x
            y: row.menuAnchor.y
            width: 1
            height: 1
            active: false
            sourceComponent: InstantPopover {
                anchorItem: menu
                arrowEdge: Qt.TopEdge
                isPresented: row.menuPresented
                onDismissed: row.menuPresented = false
                contentAddress: "SidebarMenuPanel.qml"
                contentProperties: ({
                    width: 206,
                    entries: Qt.binding(() => row.menuPresented ? row.sidebarState.threadMenuEntries(row.threadID) : [])
                })
                onContentLoaded: (content) => content.chosen.connect((action) => row.choose(action))
            }
        }
    }

    ToolTipText {
        shown: hover.hovered && !row.menuPresented
        text: row.toolTip
    }
}
