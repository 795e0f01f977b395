import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The profile and accounts popover of the rail: who and where, the selected chat's account,
// every account by provider with its usage read-outs, and the settings entry.
Rectangle {
    id: popover

    required property PrimaryNavigationRailState rail
    readonly property bool dark: ZudevPalette.dark

    implicitWidth: 296
    implicitHeight: content.implicitHeight
    radius: 12
    clip: true
    color: dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    border.width: 0.7
    border.color: ZudevPalette.overlay(dark ? 0.16 : 0.12)

    component Divider: Rectangle {
        width: popover.width
        height: 1
        color: ZudevPalette.overlay(0.08)
    }

    Column {
        id: content
        width: popover.width

        Item {
            width: parent.width
            height: 58

            Rectangle {
                id: avatar
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                width: 30
                height: 30
                radius: 15
                color: popover.dark ? Qt.rgba(125 / 255, 143 / 255, 145 / 255, 1) : Qt.rgba(167 / 255, 181 / 255, 183 / 255, 1)

                Text {
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: popover.rail.profileInitials
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: popover.dark ? "white" : ZudevPalette.textPrimary
                }
            }

            Column {
                anchors.left: avatar.right
                anchors.leftMargin: 10
                anchors.right: refresh.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    text: popover.rail.profileName
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textPrimary
                }

                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    text: popover.rail.machineName
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: ZudevPalette.textSecondary
                }
            }

            Item {
                id: refresh
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Actualiser la consommation")
                Accessible.onPressAction: popover.rail.refreshUsage()
                ToolTip.visible: refreshCursor.hovered
                ToolTip.delay: 700
                ToolTip.text: qsTr("Actualiser la consommation")

                SymbolImage {
                    anchors.centerIn: parent
                    symbol: "arrow.clockwise"
                    size: 11
                    color: ZudevPalette.textPrimary
                }

                PointerCursor { id: refreshCursor }

                TapHandler { onTapped: popover.rail.refreshUsage() }
            }
        }

        Divider {}

        Column {
            visible: popover.rail.showsChatSection
            width: parent.width

            Column {
                x: 14
                width: parent.width - 28
                topPadding: 10
                bottomPadding: 10
                spacing: 3

                Text {
                    text: qsTr("Compte de ce chat")
                    font.pixelSize: 10
                    font.weight: Font.Medium
                    color: ZudevPalette.textSecondary
                }

                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    text: ZudevApp.format("%@ · %@", [popover.rail.chatProviderName, popover.rail.chatAccountName])
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textPrimary
                }

                Text {
                    visible: popover.rail.chatBusy
                    text: qsTr("Changement disponible après la réponse")
                    font.pixelSize: 10
                    color: ZudevPalette.textSecondary
                }
            }

            Divider {}
        }

        Flickable {
            id: list
            width: parent.width
            height: Math.min(420, accountColumn.implicitHeight)
            contentHeight: accountColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar { policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

            Column {
                id: accountColumn
                x: 14
                width: list.width - 28
                topPadding: 14
                bottomPadding: 14

                Repeater {
                    model: popover.rail.accounts

                    ProfileAccountRow {
                        width: accountColumn.width
                        rail: popover.rail
                    }
                }
            }
        }

        Divider {}

        Item {
            id: settingsEntry
            objectName: "profileSettingsEntry"
            width: parent.width
            height: 38
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Réglages")
            Accessible.onPressAction: popover.rail.openSettingsFromProfile()

            Row {
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                SymbolImage {
                    symbol: "gearshape"
                    size: 12
                    color: ZudevPalette.textPrimary
                }

                Text {
                    text: qsTr("Réglages")
                    font.pixelSize: 12
                    color: ZudevPalette.textPrimary
                }
            }

            PointerCursor {}

            TapHandler { onTapped: popover.rail.openSettingsFromProfile() }
        }
    }
}
