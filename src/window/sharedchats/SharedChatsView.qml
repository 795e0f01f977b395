import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The shared-chats page: its header, the last refresh failure, then the progress, a panel, or
// the list beside the selected chat. The state refreshes itself while the page exists.
Rectangle {
    id: page

    property QtObject model
    property color accentColor: "#0a84ff"
    readonly property SharedChatsViewState pageState: shared
    readonly property bool dark: ZudevPalette.dark
    readonly property color ruleColor: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)

    signal openLocalChat(string threadID)
    signal openCloudSettings()

    color: dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"

    SharedChatsViewState {
        id: shared
        model: page.model
        onOpenLocalChat: (threadID) => page.openLocalChat(threadID)
        onOpenCloudSettings: page.openCloudSettings()
    }

    Component.onCompleted: shared.shown = true
    Component.onDestruction: shared.shown = false

    Item {
        id: header
        width: parent.width
        height: titles.implicitHeight + 26 + 20

        Column {
            id: titles
            x: 30
            y: 26
            width: parent.width - 60 - refreshButton.width - 16
            spacing: 5

            Text {
                width: parent.width
                textFormat: Text.PlainText
                text: qsTr("Chats partagés")
                elide: Text.ElideRight
                font.pixelSize: 22
                font.weight: Font.DemiBold
                color: ZudevPalette.textPrimary
            }

            Text {
                width: parent.width
                textFormat: Text.PlainText
                text: qsTr("Conversations synchronisées avec votre compte Zudev")
                elide: Text.ElideRight
                font.pixelSize: 12
                color: ZudevPalette.textSecondary
            }
        }

        BorderedButton {
            id: refreshButton
            objectName: "sharedChatsRefreshButton"
            anchors.right: parent.right
            anchors.rightMargin: 30
            y: 26
            text: qsTr("Actualiser")
            symbol: "arrow.clockwise"
            enabled: !shared.loading
            onClicked: shared.refresh()
        }
    }

    Row {
        id: errorLine
        anchors.top: header.bottom
        x: 30
        width: parent.width - 60
        height: visible ? implicitHeight + 12 : 0
        visible: shared.error !== ""
        spacing: 5

        SymbolImage {
            symbol: "exclamationmark.triangle"
            size: 11
            color: ZudevPalette.textSecondary
        }

        Text {
            objectName: "sharedChatsError"
            width: errorLine.width - 16
            textFormat: Text.PlainText
            text: shared.error
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: ZudevPalette.textSecondary
        }
    }

    Rectangle {
        id: rule
        anchors.top: errorLine.bottom
        width: parent.width
        height: 1
        color: page.ruleColor
    }

    Loader {
        id: content
        anchors.top: rule.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        sourceComponent: shared.content === "progress" ? progress
                         : shared.content === "signedOut" ? signedOut
                         : shared.content === "empty" ? empty : listAndDetail
    }

    Component {
        id: progress
        Item {
            BusyIndicator {
                anchors.centerIn: parent
                running: true
            }
        }
    }

    Component {
        id: signedOut
        EmptyState {
            symbol: "cloud"
            title: "Connectez votre compte Zudev"
            detail: "Les chats partagés apparaîtront ici après la connexion."
            BorderedButton {
                objectName: "configureCloudButton"
                text: qsTr("Configurer Cloud Zudev")
                prominent: true
                accentColor: page.accentColor
                onClicked: shared.requestCloudSettings()
            }
        }
    }

    Component {
        id: empty
        EmptyState {
            symbol: "bubble.left.and.bubble.right"
            title: "Aucun chat partagé"
            detail: "Activez la synchronisation d’un chat dans Cloud Zudev pour le retrouver ici."
            BorderedButton {
                objectName: "openCloudButton"
                text: qsTr("Ouvrir Cloud Zudev")
                onClicked: shared.requestCloudSettings()
            }
        }
    }

    Component {
        id: listAndDetail
        Item {
            Rectangle {
                id: listPane
                width: 260
                height: parent.height
                color: page.dark ? Qt.rgba(34 / 255, 34 / 255, 34 / 255, 1) : Qt.rgba(249 / 255, 249 / 255, 249 / 255, 1)

                ListView {
                    id: list
                    objectName: "sharedChatsList"
                    anchors.fill: parent
                    topMargin: 10
                    bottomMargin: 10
                    leftMargin: 10
                    rightMargin: 10
                    spacing: 3
                    clip: true
                    model: shared.chats
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

                    delegate: Rectangle {
                        id: row
                        required property string chatID
                        required property string title
                        required property string provider
                        required property string projectName
                        required property bool selected

                        objectName: "sharedChatRow"
                        width: list.width - 20
                        height: rowText.implicitHeight + 22
                        radius: 12
                        color: selected ? (page.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.05))
                                        : "transparent"
                        Accessible.role: Accessible.Button
                        Accessible.name: title
                        Accessible.selected: selected
                        Accessible.onPressAction: shared.selectedChatID = chatID

                        Column {
                            id: rowText
                            x: 13
                            y: 11
                            width: row.width - 26
                            spacing: 5

                            Text {
                                width: parent.width
                                textFormat: Text.PlainText
                                text: row.title
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                color: ZudevPalette.textPrimary
                            }

                            Row {
                                width: parent.width
                                spacing: 5

                                Text {
                                    id: providerText
                                    textFormat: Text.PlainText
                                    text: row.provider
                                    font.pixelSize: 11
                                    color: ZudevPalette.textSecondary
                                }
                                Text {
                                    id: dot
                                    textFormat: Text.PlainText
                                    text: "·"
                                    font.pixelSize: 11
                                    color: ZudevPalette.textSecondary
                                }
                                Text {
                                    width: Math.max(0, parent.width - providerText.width - dot.width - 10)
                                    textFormat: Text.PlainText
                                    text: row.projectName
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                    font.pixelSize: 11
                                    color: ZudevPalette.textSecondary
                                }
                            }
                        }

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: shared.selectedChatID = row.chatID
                        }
                    }
                }
            }

            Rectangle {
                id: divider
                anchors.left: listPane.right
                width: 1
                height: parent.height
                color: page.ruleColor
            }

            SharedChatsViewDetail {
                anchors.left: divider.right
                anchors.right: parent.right
                height: parent.height
                visible: shared.hasSelectedChat
                pageState: shared
                accentColor: page.accentColor
            }
        }
    }

    CloudChatResumeSheet {
        id: resumeSheet
        sheet: shared.resumeSheet
        accentColor: page.accentColor
        onClosed: shared.dismissResume()
    }
}
