import QtQuick
import Zudev

// The header row of one project: chevron, icon, title and, for a remote project, its machine
// and a live SSH dot. A click folds or unfolds its chats; on hover the options and new-chat
// buttons replace the machine and the dot.
Item {
    id: header

    required property SidebarState sidebarState
    required property string projectKey
    required property string title
    required property string hostName
    required property string sshAlias
    required property string directory
    required property bool isRemote
    required property bool isNoProject
    required property bool collapsed
    required property string chevron
    required property string toolTip
    readonly property bool dark: ZudevPalette.dark
    readonly property color secondaryTone: dark ? Qt.rgba(185 / 255, 185 / 255, 185 / 255, 1) : ZudevPalette.textSecondary
    readonly property color tertiaryTone: dark ? Qt.rgba(118 / 255, 118 / 255, 118 / 255, 1) : ZudevPalette.textTertiary
    readonly property color controlTone: dark ? Qt.rgba(170 / 255, 170 / 255, 170 / 255, 1) : ZudevPalette.textSecondary
    readonly property bool hovered: hover.hovered
    property bool menuPresented: false
    property bool showingSections: false
    // Set aside by the list: no polling, no popup.
    property bool pooled: false

    function choose(action) {
        if (action === "sections") { showingSections = true; return }
        if (action === "back") { showingSections = false; return }
        menuPresented = false
        if (action === "pin") sidebarState.toggleProjectPin(projectKey)
        else if (action === "edit") sidebarState.editProject(projectKey)
        else if (action === "connection") sidebarState.editProjectConnection()
        else if (action === "archive") sidebarState.archiveProject(projectKey)
        else if (action === "remove") sidebarState.removeProject(projectKey)
        else if (action.startsWith("section:")) sidebarState.setProjectSection(projectKey, action.substring(8))
    }

    height: 32
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: sidebarState.toggleProject(projectKey)
    ListView.onPooled: { menuPresented = false; pooled = true }
    ListView.onReused: { menuPresented = false; pooled = false }
    onProjectKeyChanged: menuPresented = false
    onMenuPresentedChanged: if (menuPresented) menu.active = true

    ProjectSidebarHeaderState {
        id: status
        alias: header.sshAlias
        active: !header.pooled
    }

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
            hovered: header.hovered
        }

        TapHandler {
            onTapped: header.sidebarState.toggleProject(header.projectKey)
        }

        Row {
            x: 10
            width: parent.width - 20
            height: parent.height
            spacing: 6

            // A project without chats keeps the chevron's room, so titles stay aligned.
            SymbolImage {
                objectName: "projectChevron"
                width: 11
                height: parent.height
                opacity: header.chevron !== "" ? 1 : 0
                symbol: header.chevron
                size: 10
                font.weight: Font.Medium
                color: header.tertiaryTone
            }

            Item {
                width: 16
                height: parent.height

                SymbolImage {
                    anchors.centerIn: parent
                    visible: header.isNoProject
                    symbol: header.isRemote ? "server.rack" : "laptopcomputer"
                    size: 12
                    color: header.secondaryTone
                }

                SidebarProjectIcon {
                    anchors.centerIn: parent
                    visible: !header.isNoProject
                    isRemote: header.isRemote
                    tone: header.secondaryTone
                }
            }

            Text {
                width: Math.max(0, parent.width - 11 - 16 - 12 - 6 - (machine.visible ? machine.width + 6 : 0))
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: Text.AlignLeft
                text: header.title
                color: header.secondaryTone
                font.pixelSize: 14
                elide: Text.ElideRight
                maximumLineCount: 1
                wrapMode: Text.NoWrap
                textFormat: Text.PlainText
            }
        }

        // The machine and its dot keep their place while the hover controls show.
        Row {
            id: machine
            anchors.right: parent.right
            anchors.rightMargin: 10
            height: parent.height
            spacing: 5
            visible: header.isRemote && !header.isNoProject
            opacity: header.hovered ? 0 : 1

            Text {
                width: Math.min(implicitWidth, body.width * 0.4)
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                text: header.hostName
                color: header.tertiaryTone
                font.pixelSize: 13
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            Rectangle {
                id: dot
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: status.connection, status.connectionColor(header.dark)
                Accessible.role: Accessible.Indicator
                Accessible.name: status.statusText

                HoverHandler {
                    id: dotHover
                }

                ToolTipText {
                    shown: dotHover.hovered
                    text: ZudevApp.language, ZudevApp.format("%@ · %@", [status.statusText, header.hostName])
                }
            }
        }

        Row {
            id: controls
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 5
            opacity: header.hovered || header.menuPresented ? 1 : 0

            Item {
                id: optionsButton
                visible: !header.isNoProject
                width: 24
                height: 24
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: ZudevApp.format("Options du projet %@", [header.title])
                Accessible.onPressAction: header.menuPresented = !header.menuPresented

                SymbolImage {
                    anchors.centerIn: parent
                    symbol: "ellipsis"
                    size: 12
                    font.weight: Font.Medium
                    color: header.controlTone
                }

                MouseArea {
                    id: optionsArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: header.menuPresented = !header.menuPresented
                }

                ToolTipText {
                    shown: optionsArea.containsMouse
                    text: qsTr("Options du projet")
                }

                // Made the first time the menu opens, as a chat row's.
                Loader {
                    id: menu
                    active: false
                    sourceComponent: InstantPopover {
                        anchorItem: optionsButton
                        arrowEdge: Qt.RightEdge
                        isPresented: header.menuPresented
                        onDismissed: header.menuPresented = false
                        onClosed: header.showingSections = false
                        contentAddress: "SidebarMenuPanel.qml"
                        contentProperties: ({
                            width: 240,
                            entries: Qt.binding(() => header.menuPresented
                                ? header.sidebarState.projectMenuEntries(header.projectKey, header.showingSections)
                                : [])
                        })
                        onContentLoaded: (content) => content.chosen.connect((action) => header.choose(action))
                    }
                }
            }

            Item {
                width: 24
                height: 24
                Accessible.role: Accessible.Button
                Accessible.name: ZudevApp.format("Nouveau chat dans %@", [header.title])
                Accessible.onPressAction: header.sidebarState.newChatInProject(header.projectKey)

                SymbolImage {
                    anchors.centerIn: parent
                    symbol: "square.and.pencil"
                    size: 12
                    color: header.controlTone
                }

                MouseArea {
                    id: newChatArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: header.sidebarState.newChatInProject(header.projectKey)
                }

                ToolTipText {
                    shown: newChatArea.containsMouse
                    text: ZudevApp.format("Nouveau chat dans %@", [header.title])
                }
            }
        }
    }

    ToolTipText {
        shown: hover.hovered && !dotHover.hovered && !optionsArea.containsMouse && !newChatArea.containsMouse
        text: ZudevApp.language, ZudevApp.format("%@ · %@", [header.hostName, header.directory])
    }
}
