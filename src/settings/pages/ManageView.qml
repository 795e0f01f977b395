import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The settings: a sidebar with the searchable tab list, the selected tab's page, the close
// button, and the window's sheets and alerts. `closeRequested` asks the host to close it.
Item {
    id: root

    property QtObject appModel: ZudevApp.model
    property string initialTab: "Comptes"
    // The rounding of the card that holds the view: its grounds keep inside it.
    property real cornerRadius: 0
    readonly property alias manage: manage
    readonly property bool dark: ZudevPalette.dark

    signal closeRequested()

    // Escape closes the topmost sheet or alert, else the settings; every way out of the login
    // sheet stops the login.
    function handleEscape() {
        if (appModel && appModel.loginActive) manage.dismissLogin()
        else if (manage.hasRemoval) manage.cancelRemoval()
        else if (manage.claudeTokenPresented) manage.closeClaudeToken()
        else if (manage.showingDeleteAllArchived) manage.showingDeleteAllArchived = false
        else root.closeRequested()
    }

    ManageViewState {
        id: manage
        model: root.appModel
    }

    Component.onCompleted: manage.applyInitialTab(initialTab)

    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        color: root.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
    }

    Rectangle {
        id: sidebar
        width: 228
        height: parent.height
        radius: root.cornerRadius
        color: root.dark ? Qt.rgba(34 / 255, 34 / 255, 34 / 255, 1) : Qt.rgba(249 / 255, 249 / 255, 249 / 255, 1)

        // Square on the divider's side.
        Rectangle {
            anchors.right: parent.right
            width: root.cornerRadius
            height: parent.height
            visible: root.cornerRadius > 0
            color: parent.color
        }

        Column {
            width: parent.width

            Text {
                leftPadding: 13
                rightPadding: 13
                topPadding: 20
                bottomPadding: 18
                text: qsTr("Paramètres")
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: ZudevPalette.textPrimary
            }

            Item {
                width: parent.width
                height: 34 + 24

                SettingsSearchField {
                    objectName: "settingsSearch"
                    x: 10
                    width: parent.width - 20
                    text: manage.settingsQuery
                    placeholder: "Rechercher"
                    onEdited: (text) => manage.settingsQuery = text
                }
            }

            Text {
                leftPadding: 15
                bottomPadding: 7
                text: qsTr("ZUDEV")
                font.pixelSize: 10
                font.weight: Font.Medium
                font.letterSpacing: 0.6
                color: ZudevPalette.textTertiary
            }

            Column {
                x: 10
                width: parent.width - 20
                spacing: 3

                Repeater {
                    model: manage.tabRows

                    delegate: Rectangle {
                        id: row
                        required property var modelData
                        objectName: "settingsTab:" + modelData.title
                        width: parent.width
                        height: 34
                        radius: 12
                        color: modelData.selected ? ZudevPalette.overlay(root.dark ? 0.08 : 0.05) : "transparent"
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.label
                        Accessible.selected: modelData.selected
                        Accessible.onPressAction: manage.tab = row.modelData.title

                        Row {
                            x: 10
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 10

                            SymbolImage {
                                width: 17
                                symbol: row.modelData.icon
                                size: 13
                                color: row.modelData.selected ? ZudevPalette.textPrimary : ZudevPalette.textSecondary
                            }

                            Text {
                                textFormat: Text.PlainText
                                text: row.modelData.label
                                font.pixelSize: 12
                                font.weight: row.modelData.selected ? Font.Medium : Font.Normal
                                color: row.modelData.selected ? ZudevPalette.textPrimary : ZudevPalette.textSecondary
                            }
                        }

                        MouseArea {
                            anchors.fill: parent
                            onClicked: manage.tab = row.modelData.title
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: divider
        x: sidebar.width
        width: 1
        height: parent.height
        color: ZudevPalette.overlay(0.08)
    }

    Item {
        id: contentArea
        x: divider.x + 1
        width: parent.width - x
        height: parent.height

        Loader {
            id: page
            objectName: "settingsPage"
            x: 36
            y: 53
            width: parent.width - 72
            height: parent.height - 53 - 28
            sourceComponent: {
                switch (manage.content) {
                case "appearance": return appearancePage
                case "agents": return agentsPage
                case "openrouter": return openRouterPage
                case "usage": return usagePage
                case "connections": return connectionsPage
                case "cloud": return cloudPage
                case "archived": return archivedPage
                default: return accountsPage
                }
            }
        }

        Rectangle {
            objectName: "settingsCloseButton"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 14
            width: 28
            height: 28
            radius: 14
            color: ZudevPalette.overlay(root.dark ? 0.07 : 0.1)
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Fermer les réglages")
            Accessible.onPressAction: root.closeRequested()
            ToolTip.visible: closeArea.containsMouse
            ToolTip.text: qsTr("Fermer les réglages")

            SymbolImage {
                anchors.centerIn: parent
                symbol: "xmark"
                size: 10
                font.weight: Font.DemiBold
                color: ZudevPalette.textSecondary
            }

            MouseArea {
                id: closeArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.closeRequested()
            }
        }
    }

    Component { id: accountsPage; AccountsPage { manage: root.manage } }
    Component { id: connectionsPage; ConnectionsPage { manage: root.manage } }
    Component { id: archivedPage; ArchivedPage { manage: root.manage } }
    Component { id: appearancePage; AppearancePreferencesView {} }
    Component { id: agentsPage; AgentGuidanceSettingsView {} }
    Component { id: usagePage; UsageView { appModel: root.appModel } }
    Component { id: openRouterPage; OpenRouterSettingsView { appModel: root.appModel } }
    Component { id: cloudPage; CloudSettingsView { appModel: root.appModel } }

    LoginSheet {
        appModel: root.appModel
        manage: root.manage
    }

    ClaudeTokenSheet {
        manage: root.manage
    }

    RemovalAlert {
        manage: root.manage
    }
}
