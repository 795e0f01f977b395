import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The "Connexions" tab: this machine with its accounts, or the SSH machines with the add form.
Flickable {
    id: page

    required property ManageViewState manage
    readonly property bool dark: ZudevPalette.dark
    readonly property bool ssh: manage.connectionScope === "SSH"

    contentHeight: column.height + 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column
        width: Math.min(650, page.width)
        x: (page.width - width) / 2

        Text {
            bottomPadding: 22
            text: qsTr("Connexions")
            font.pixelSize: 24
            font.weight: Font.DemiBold
            color: ZudevPalette.textPrimary
        }

        Row {
            spacing: 5

            Repeater {
                model: [{value: "Ce Mac", symbol: "laptopcomputer"}, {value: "SSH", symbol: "server.rack"}]

                delegate: Rectangle {
                    id: scopeButton
                    required property var modelData
                    readonly property bool current: page.manage.connectionScope === modelData.value
                    objectName: "scope:" + modelData.value
                    width: scopeRow.implicitWidth + 24
                    height: 32
                    radius: 12
                    color: current ? ZudevPalette.overlay(page.dark ? 0.07 : 0.1) : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr(modelData.value)
                    Accessible.selected: current

                    Row {
                        id: scopeRow
                        anchors.centerIn: parent
                        spacing: 6

                        SymbolImage {
                            symbol: scopeButton.modelData.symbol
                            size: 12
                            color: scopeButton.current ? ZudevPalette.textPrimary : ZudevPalette.textSecondary
                        }

                        Text {
                            textFormat: Text.PlainText
                            text: qsTr(scopeButton.modelData.value)
                            font.pixelSize: 12
                            font.weight: scopeButton.current ? Font.Medium : Font.Normal
                            color: scopeButton.current ? ZudevPalette.textPrimary : ZudevPalette.textSecondary
                        }
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: page.manage.connectionScope = scopeButton.modelData.value
                    }
                }
            }
        }

        Item { width: 1; height: 38 }

        Item {
            width: parent.width
            height: listTitle.height + 11

            Text {
                id: listTitle
                textFormat: Text.PlainText
                text: page.manage.hostsTitle
                font.pixelSize: 13
                font.weight: Font.Medium
                color: ZudevPalette.textPrimary
            }

            Text {
                anchors.right: parent.right
                textFormat: Text.PlainText
                text: page.manage.hostRows.length
                font.pixelSize: 11
                color: ZudevPalette.textTertiary
            }
        }

        Item {
            visible: page.ssh
            width: parent.width
            height: visible ? 34 + 11 : 0

            SettingsSearchField {
                width: parent.width
                text: page.manage.hostQuery
                placeholder: "Rechercher une machine ou un alias"
                onEdited: (text) => page.manage.hostQuery = text
            }
        }

        Text {
            visible: page.manage.hostRows.length === 0
            width: parent.width
            topPadding: 28
            bottomPadding: 28
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            text: page.manage.hostsEmptyText
            font.pixelSize: 12
            color: ZudevPalette.textSecondary
        }

        SettingsCard {
            visible: page.manage.hostRows.length > 0
            width: parent.width
            padding: 0

            Repeater {
                model: page.manage.hostRows

                delegate: HostSettingsRow {
                    required property var modelData
                    required property int index
                    width: column.width
                    row: modelData
                    manage: page.manage
                    separated: index < page.manage.hostRows.length - 1
                }
            }
        }

        Column {
            visible: !page.ssh && page.manage.localAccountRows.length > 0
            width: parent.width

            Text {
                topPadding: 36
                bottomPadding: 11
                text: qsTr("Comptes sur ce Mac")
                font.pixelSize: 13
                font.weight: Font.Medium
                color: ZudevPalette.textPrimary
            }

            SettingsCard {
                width: parent.width
                padding: 0

                Repeater {
                    model: page.manage.localAccountRows

                    delegate: LocalConnectionRow {
                        required property var modelData
                        required property int index
                        width: column.width
                        row: modelData
                        manage: page.manage
                        separated: index < page.manage.localAccountRows.length - 1
                    }
                }
            }
        }

        Item { visible: page.ssh; width: 1; height: 28 }

        SettingsCard {
            visible: page.ssh
            objectName: "hostForm"
            width: parent.width
            padding: 16
            spacing: 15

            Item {
                width: parent.width
                height: 18

                Text {
                    text: qsTr("Ajouter une machine SSH")
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: ZudevPalette.textPrimary
                }

                SymbolImage {
                    anchors.right: parent.right
                    symbol: "plus"
                    size: 12
                    color: ZudevPalette.textSecondary
                }
            }

            Row {
                spacing: 10

                SettingsTextField {
                    objectName: "hostNameField"
                    width: (column.width - 32 - 10) / 2
                    placeholder: qsTr("Nom affiché")
                    value: page.manage.hostName
                    onPublished: (text) => page.manage.hostName = text
                }

                SettingsTextField {
                    objectName: "hostAliasField"
                    width: (column.width - 32 - 10) / 2
                    placeholder: qsTr("Alias dans ~/.ssh/config")
                    value: page.manage.hostAlias
                    onPublished: (text) => page.manage.hostAlias = text
                }
            }

            SettingsTextField {
                objectName: "hostDirectoryField"
                width: column.width - 32
                placeholder: qsTr("Dossier de travail absolu")
                value: page.manage.hostDirectory
                onPublished: (text) => page.manage.hostDirectory = text
            }

            Item {
                width: column.width - 32
                height: 32

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Utilise l’alias SSH déjà configuré sur ce Mac.")
                    font.pixelSize: 10
                    color: ZudevPalette.textTertiary
                }

                SettingsButton {
                    objectName: "addHostButton"
                    anchors.right: parent.right
                    text: qsTr("Ajouter")
                    minimumWidth: 68
                    minimumHeight: 32
                    enabled: page.manage.canAddHost
                    onClicked: page.manage.addHost()
                }
            }
        }
    }
}
