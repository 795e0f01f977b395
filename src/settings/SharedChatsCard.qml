import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The shared chats section of the cloud page: one row per chat, the open one followed by its
// attachments and messages. Its items sit in the section's column, 10 points apart.
Column {
    id: card

    required property SharedChatsCardState cardState
    readonly property bool dark: ZudevPalette.dark

    spacing: 10

    Text {
        objectName: "sharedChatsEmpty"
        visible: card.cardState.isEmpty
        width: card.width
        textFormat: Text.PlainText
        text: card.cardState.emptyText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: ZudevPalette.textSecondary
    }

    Repeater {
        model: card.cardState.chats

        Column {
            id: entry
            required property string chatID
            required property string title
            required property string provider
            required property bool expanded

            width: card.width
            spacing: card.spacing

            Item {
                objectName: "sharedChatRow-" + entry.chatID
                width: parent.width
                height: 32
                Accessible.role: Accessible.Button
                Accessible.name: entry.title
                Accessible.onPressAction: card.cardState.toggle(entry.chatID)

                SymbolImage {
                    id: chevron
                    objectName: "sharedChatChevron"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12
                    symbol: entry.expanded ? "chevron.down" : "chevron.right"
                    size: 9
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textPrimary
                }
                Text {
                    anchors.left: chevron.right
                    anchors.leftMargin: 8
                    anchors.right: providerLabel.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: entry.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    color: ZudevPalette.textPrimary
                }
                Text {
                    id: providerLabel
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: entry.provider
                    font.pixelSize: 12
                    color: ZudevPalette.textTertiary
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: card.cardState.toggle(entry.chatID)
                }
            }

            Loader {
                width: parent.width
                active: entry.expanded
                visible: active
                sourceComponent: detail
            }
        }
    }

    Component {
        id: detail

        Column {
            objectName: "sharedChatDetail"
            width: parent ? parent.width : 0
            spacing: card.spacing

            Column {
                objectName: "sharedChatAttachments"
                visible: card.cardState.showsAttachments
                width: parent.width
                spacing: 7

                Text {
                    text: qsTr("Pièces jointes")
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: ZudevPalette.textSecondary
                }
                Repeater {
                    model: card.cardState.expandedAttachments
                    CloudSharedAttachmentRow {
                        required property var modelData
                        width: parent.width
                        access: card.cardState.access
                        chatID: card.cardState.selectedSharedChatID
                        attachment: modelData
                    }
                }
            }

            ListView {
                id: messages
                objectName: "sharedChatMessages"
                width: parent.width
                height: Math.min(300, contentHeight)
                clip: true
                spacing: 10
                boundsBehavior: Flickable.StopAtBounds
                model: card.cardState.messages
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                delegate: Rectangle {
                    id: message
                    required property string roleLabel
                    required property string text
                    width: ListView.view.width
                    height: bubble.implicitHeight + 18
                    radius: 12
                    color: card.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"

                    Column {
                        id: bubble
                        x: 9
                        y: 9
                        width: parent.width - 18
                        spacing: 3
                        Text {
                            textFormat: Text.PlainText
                            text: message.roleLabel
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            color: ZudevPalette.textTertiary
                        }
                        TextEdit {
                            width: parent.width
                            readOnly: true
                            selectByMouse: true
                            textFormat: TextEdit.PlainText
                            text: message.text
                            wrapMode: TextEdit.Wrap
                            font.pixelSize: 12
                            color: ZudevPalette.textPrimary
                        }
                    }
                }
            }
        }
    }
}
