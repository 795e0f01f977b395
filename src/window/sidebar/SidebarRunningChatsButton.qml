import QtQuick
import Zudev

// The bell of the sidebar's header bar, with a dot while a chat runs; it opens the list of the
// chats with a running turn.
Item {
    id: button

    required property SidebarState sidebarState
    property color badgeColor
    readonly property bool dark: ZudevPalette.dark
    readonly property color tertiaryTone: dark ? Qt.rgba(118 / 255, 118 / 255, 118 / 255, 1) : ZudevPalette.textTertiary

    width: 30
    height: 30
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: qsTr("Chats en cours")
    Accessible.onPressAction: sidebarState.activityPresented = !sidebarState.activityPresented

    SidebarHoverBackground {
        anchors.fill: parent
        hovered: area.containsMouse
        selected: button.sidebarState.activityPresented
    }

    SymbolImage {
        anchors.centerIn: parent
        symbol: "bell"
        size: 15
        color: button.tertiaryTone
    }

    Rectangle {
        visible: button.sidebarState.hasBusyChats
        x: parent.width - width - 3
        y: 3
        width: 6
        height: 6
        radius: 3
        color: button.badgeColor
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.sidebarState.activityPresented = !button.sidebarState.activityPresented
    }

    ToolTipText {
        shown: area.containsMouse && !button.sidebarState.activityPresented
        text: qsTr("Chats en cours")
    }

    InstantPopover {
        anchorItem: button
        arrowEdge: Qt.BottomEdge
        isPresented: button.sidebarState.activityPresented
        onDismissed: button.sidebarState.activityPresented = false

        Rectangle {
            width: 240
            implicitHeight: panel.implicitHeight + 28
            radius: 12
            color: button.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
            border.width: 0.7
            border.color: ZudevPalette.overlay(button.dark ? 0.16 : 0.12)

            Column {
                id: panel
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 8

                Text {
                    text: qsTr("En cours")
                    color: ZudevPalette.textPrimary
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }

                Repeater {
                    model: button.sidebarState.runningChats

                    Item {
                        required property var modelData
                        width: panel.width
                        height: 18
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.title

                        Row {
                            width: parent.width
                            height: parent.height
                            spacing: 6

                            SymbolImage {
                                height: parent.height
                                symbol: "circle.dotted"
                                size: 12
                                color: ZudevPalette.textSecondary
                            }

                            Text {
                                width: parent.width - 18
                                height: parent.height
                                verticalAlignment: Text.AlignVCenter
                                textFormat: Text.PlainText
                                text: modelData.title
                                color: ZudevPalette.textPrimary
                                font.pixelSize: 12
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                        }

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: button.sidebarState.chooseRunningChat(modelData.threadID)
                        }
                    }
                }

                Text {
                    visible: button.sidebarState.runningChats.length === 0
                    text: qsTr("Aucun chat en cours")
                    color: button.tertiaryTone
                    font.pixelSize: 12
                }
            }
        }
    }
}
