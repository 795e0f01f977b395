import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The "Chats archivés" tab: archived chats grouped by project, filtered by account, project and
// text; each can be restored or deleted for good, or all deleted at once.
Flickable {
    id: page

    required property ManageViewState manage
    readonly property bool dark: ZudevPalette.dark
    readonly property color red: dark ? Qt.rgba(1, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1)

    contentHeight: column.height + 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column
        width: Math.min(700, page.width)
        x: (page.width - width) / 2
        spacing: 20

        Item {
            width: parent.width
            height: 32

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Chats archivés")
                font.pixelSize: 24
                font.weight: Font.DemiBold
                color: ZudevPalette.textPrimary
            }

            Rectangle {
                objectName: "deleteAllArchived"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: deleteAllRow.implicitWidth + 20
                height: 30
                radius: 12
                color: Qt.rgba(page.red.r, page.red.g, page.red.b, 0.1)
                enabled: page.manage.hasArchivedThreads
                opacity: enabled ? 1 : 0.45
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Tout supprimer")

                Row {
                    id: deleteAllRow
                    anchors.centerIn: parent
                    spacing: 5

                    SymbolImage { symbol: "trash"; size: 11; color: page.red }

                    Text {
                        text: qsTr("Tout supprimer")
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: page.red
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    enabled: parent.enabled
                    onClicked: page.manage.showingDeleteAllArchived = true
                }
            }
        }

        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr("Les chats archivés quittent la liste principale. Tu peux les restaurer ou les supprimer définitivement ici.")
            font.pixelSize: 11
            color: ZudevPalette.textSecondary
        }

        Row {
            spacing: 8

            SettingsSearchField {
                width: column.width - 142 - 158 - 16
                text: page.manage.archivedQuery
                placeholder: "Rechercher des chats archivés"
                onEdited: (text) => page.manage.archivedQuery = text
            }

            RavevSelectionMenu {
                width: 142
                anchors.verticalCenter: parent.verticalCenter
                accessibilityLabel: "Compte"
                selection: page.manage.archivedAccountID
                options: page.manage.archivedAccountOptions
                onActivated: (value) => page.manage.archivedAccountID = value
            }

            RavevSelectionMenu {
                width: 158
                anchors.verticalCenter: parent.verticalCenter
                accessibilityLabel: "Projet"
                selection: page.manage.archivedProjectID
                options: page.manage.archivedProjectOptions
                onActivated: (value) => page.manage.archivedProjectID = value
            }
        }

        Column {
            visible: page.manage.archivedGroups.length === 0
            width: parent.width
            topPadding: 62
            bottomPadding: 62
            spacing: 9

            SymbolImage {
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: "archivebox"
                size: 23
                color: ZudevPalette.textSecondary
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                textFormat: Text.PlainText
                text: page.manage.archivedEmptyText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: ZudevPalette.textSecondary
            }
        }

        Column {
            width: parent.width
            spacing: 25

            Repeater {
                model: page.manage.archivedGroups

                delegate: Column {
                    id: group
                    required property var modelData
                    width: column.width
                    spacing: 12

                    Item {
                        x: 2
                        width: parent.width - 4
                        height: 16

                        Row {
                            spacing: 9
                            anchors.verticalCenter: parent.verticalCenter

                            SymbolImage {
                                symbol: group.modelData.remote ? "server.rack" : "folder"
                                size: 12
                                color: ZudevPalette.textSecondary
                            }

                            Text {
                                textFormat: Text.PlainText
                                text: group.modelData.title
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                color: ZudevPalette.textSecondary
                            }
                        }

                        Text {
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: group.modelData.countText
                            font.pixelSize: 10
                            color: ZudevPalette.textTertiary
                        }
                    }

                    SettingsCard {
                        width: parent.width
                        padding: 0

                        Repeater {
                            model: group.modelData.threads

                            delegate: Column {
                                id: chat
                                required property var modelData
                                required property int index
                                width: column.width
                                objectName: "archivedChat:" + modelData.title

                                Item {
                                    x: 13
                                    width: parent.width - 26
                                    height: 58

                                    Column {
                                        anchors.left: parent.left
                                        anchors.right: actions.left
                                        anchors.rightMargin: 8
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: 4

                                        Text {
                                            width: parent.width
                                            textFormat: Text.PlainText
                                            text: chat.modelData.title
                                            elide: Text.ElideRight
                                            maximumLineCount: 1
                                            font.pixelSize: 12
                                            font.weight: Font.Medium
                                            color: ZudevPalette.textPrimary
                                        }

                                        Text {
                                            visible: text !== ""
                                            textFormat: Text.PlainText
                                            text: chat.modelData.dateText
                                            font.pixelSize: 10
                                            color: ZudevPalette.textTertiary
                                        }
                                    }

                                    Row {
                                        id: actions
                                        anchors.right: parent.right
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: 12

                                        Item {
                                            objectName: "trash:" + chat.modelData.title
                                            width: 30
                                            height: 30
                                            Accessible.role: Accessible.Button
                                            Accessible.name: qsTr("Supprimer définitivement le chat")
                                            ToolTip.visible: trashArea.containsMouse
                                            ToolTip.text: qsTr("Supprimer définitivement le chat")

                                            SymbolImage {
                                                anchors.centerIn: parent
                                                symbol: "trash"
                                                size: 11
                                                color: ZudevPalette.textSecondary
                                            }

                                            MouseArea {
                                                id: trashArea
                                                anchors.fill: parent
                                                hoverEnabled: true
                                                onClicked: page.manage.requestThreadRemoval(chat.modelData.id)
                                            }
                                        }

                                        SettingsButton {
                                            objectName: "restore:" + chat.modelData.title
                                            text: qsTr("Désarchiver")
                                            minimumWidth: 86
                                            onClicked: page.manage.restoreThread(chat.modelData.id)
                                        }
                                    }
                                }

                                Rectangle {
                                    visible: chat.index < group.modelData.threads.length - 1
                                    x: 13
                                    width: parent.width - 26
                                    height: 1
                                    color: ZudevPalette.overlay(0.08)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    ConfirmationDialog {
        objectName: "deleteAllDialog"
        shown: page.manage.showingDeleteAllArchived
        title: qsTr("Supprimer tous les chats archivés ?")
        message: qsTr("Cette action supprime définitivement leurs messages et pièces jointes de Zudev.")
        confirmTitle: page.manage.deleteAllButtonTitle
        onConfirmed: page.manage.deleteAllArchived()
        onCancelled: page.manage.showingDeleteAllArchived = false
    }
}
