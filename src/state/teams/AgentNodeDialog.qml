import QtQuick
import QtQuick.Controls.Basic
import Zudev

// One agent's card over the tree: who it is and whether it works, its chat's recent messages,
// the instructions still waiting for it, and a field that sends it a new one. The pane sizes
// and places it and closes it; it never closes itself.
Item {
    id: dialog

    required property AgentTreeState tree
    readonly property bool dark: ZudevPalette.dark
    readonly property color cardSurface: dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    readonly property color divider: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
    readonly property AgentDialogState dialogState: content

    objectName: "agent-dialog"

    AgentDialogState {
        id: content
        pane: dialog.tree
    }

    DialogFocus {
        target: card
        cancelButton: close
    }

    PanelShadowFrame {
        target: card
        radius: 20
        offsetY: 8
        cornerRadius: 12
        color: Qt.rgba(0, 0, 0, 0.38)
    }

    Rectangle {
        id: card
        anchors.fill: parent
        radius: 12
        clip: true
        color: dialog.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
        border.width: 1
        border.color: dialog.dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.12)

        // Clicks inside the card stay in it.
        MouseArea { anchors.fill: parent; onWheel: (wheel) => wheel.accepted = true }

        Item {
            id: header
            width: parent.width
            height: headerRow.implicitHeight + 32

            Row {
                id: headerRow
                x: 16
                width: parent.width - 32
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10

                Rectangle {
                    objectName: "agent-dialog-dot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 9
                    height: 9
                    radius: 4.5
                    color: content.running ? "orange" : ZudevPalette.textTertiary
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 9 - stateText.width - close.width - 3 * parent.spacing
                    spacing: 2
                    Text {
                        objectName: "agent-dialog-name"
                        width: parent.width
                        textFormat: Text.PlainText
                        text: content.name
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: ZudevPalette.textPrimary
                    }
                    Text {
                        width: parent.width
                        textFormat: Text.PlainText
                        text: content.role
                        font.pixelSize: 11
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: ZudevPalette.textSecondary
                    }
                }
                Text {
                    id: stateText
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: content.state
                    font.pixelSize: 11
                    color: ZudevPalette.textSecondary
                }
                TitleBarButton {
                    id: close
                    objectName: "agent-dialog-close"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "xmark"
                    symbolSize: 12
                    help: qsTr("Fermer")
                    onClicked: dialog.tree.closeDialog()
                }
            }
        }

        Rectangle {
            id: topDivider
            y: header.height
            width: parent.width
            height: 1
            color: dialog.divider
        }

        ListView {
            id: conversation
            objectName: "agent-dialog-conversation"
            y: topDivider.y + 1
            width: parent.width
            height: bottomDivider.y - y
            clip: true
            topMargin: 15
            bottomMargin: 15
            spacing: 12
            model: content.messageCards
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            header: Item {
                width: conversation.width
                height: content.placeholder === "" ? 0 : placeholderRow.implicitHeight + 12
                Row {
                    id: placeholderRow
                    x: 15
                    width: parent.width - 30
                    spacing: 8
                    visible: content.placeholder !== ""
                    BusyIndicator {
                        visible: content.placeholder === "loading"
                        width: 16
                        height: 16
                        running: visible
                    }
                    Text {
                        objectName: "agent-dialog-placeholder"
                        width: parent.width - (content.placeholder === "loading" ? 24 : 0)
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: content.placeholder === "loading" ? qsTr("Chargement du chat…") : qsTr(content.placeholder)
                        font.pixelSize: 12
                        color: ZudevPalette.textSecondary
                    }
                }
            }

            delegate: AgentDialogCard {
                required property var modelData
                objectName: "agent-message-" + modelData.id
                x: 15
                width: conversation.width - 30
                surface: dialog.cardSurface
                label: qsTr(modelData.label)
                body: modelData.text
            }

            footer: Column {
                x: 15
                width: conversation.width - 30
                topPadding: conversation.count > 0 && waiting.count > 0 ? 12 : 0
                spacing: 12
                Repeater {
                    id: waiting
                    model: content.waitingCards
                    delegate: AgentDialogCard {
                        required property var modelData
                        objectName: "agent-waiting-" + modelData.id
                        width: parent.width
                        surface: dialog.cardSurface
                        label: qsTr(modelData.label)
                        body: modelData.prompt
                        status: modelData.status
                    }
                }
            }
        }

        Rectangle {
            id: bottomDivider
            y: parent.height - compose.height - 1
            width: parent.width
            height: 1
            color: dialog.divider
        }

        Column {
            id: compose
            y: parent.height - height
            x: 15
            width: parent.width - 30
            topPadding: 15
            bottomPadding: 15
            spacing: 8

            Text {
                visible: content.isNative
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: qsTr("Ce sous-agent natif reçoit les indications via l’agent principal.")
                font.pixelSize: 11
                color: ZudevPalette.textSecondary
            }

            Rectangle {
                width: parent.width
                height: Math.min(Math.max(field.contentHeight, 2 * lines.height), 5 * lines.height) + 20
                radius: 12
                color: dialog.cardSurface

                FontMetrics {
                    id: lines
                    font: field.font
                }
                ScrollView {
                    anchors.fill: parent
                    anchors.margins: 10
                    TextArea {
                        id: field
                        objectName: "agent-dialog-field"
                        padding: 0
                        background: null
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        font.pixelSize: 12
                        color: ZudevPalette.textPrimary
                        placeholderText: qsTr("Donner une indication précise…")
                        placeholderTextColor: ZudevPalette.textTertiary
                        text: content.draft
                        onTextChanged: if (text !== content.draft) content.draft = text
                    }
                }
            }

            Item {
                width: parent.width
                height: send.height
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - send.width - 4
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: content.hasTeam ? qsTr("Un envoi déclenche un tour et consomme du crédit.")
                                          : qsTr("Le message sera envoyé dans le chat principal.")
                    font.pixelSize: 10
                    color: ZudevPalette.textSecondary
                }
                BorderedButton {
                    id: send
                    objectName: "agent-dialog-send"
                    anchors.right: parent.right
                    text: qsTr("Envoyer")
                    enabled: content.canSend
                    onClicked: content.send()
                }
            }

            Text {
                objectName: "agent-dialog-failure"
                visible: content.sendFailed
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: qsTr("Envoi impossible pour le moment. Vérifie le chat et la connexion.")
                font.pixelSize: 11
                color: "red"
            }
        }
    }
}
