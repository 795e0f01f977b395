import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The shared chats section of the cloud page: one row per chat, the open one followed by its
// attachments and messages. Its items sit in the section's column, 10 points apart.
Column {
    id: card

    required property SharedChatsCardState cardState
    readonly property bool dark: ZudevPalette.dark
    // The page's scrolling view: only the rows in its sight are made.
    property Flickable viewport: null

    // `revision` is passed for the binding's sake: a row is read again when the list changes.
    function chatAt(row, revision) {
        return cardState.chats.rowAt(row)
    }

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

    VirtualRows {
        id: entries
        objectName: "sharedChatRows"
        visible: count > 0
        width: card.width
        count: card.cardState.chats.count
        rowHeight: 32 + card.spacing
        trailingGap: card.spacing
        openRow: card.cardState.chats.expandedRow
        openHeadHeight: 32
        viewport: card.viewport
        detail: detail

        delegate: Item {
            id: entry
            readonly property int index: parent ? parent.row : -1
            readonly property var chat: card.chatAt(index, card.cardState.chats.revision)
            readonly property bool expanded: index === entries.openRow

            Item {
                objectName: "sharedChatRow-" + (entry.chat.chatID ?? "")
                width: parent.width
                height: 32
                Accessible.role: Accessible.Button
                Accessible.name: entry.chat.title ?? ""
                Accessible.onPressAction: card.cardState.toggle(entry.chat.chatID)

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
                    text: entry.chat.title ?? ""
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
                    text: entry.chat.provider ?? ""
                    font.pixelSize: 12
                    color: ZudevPalette.textTertiary
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: card.cardState.toggle(entry.chat.chatID)
                }
            }
        }
    }

    Component {
        id: detail

        // The open chat's attachments and messages, 10 points below its row and above the next.
        Column {
            readonly property int index: parent ? parent.row : -1
            topPadding: body.height > 0 ? card.spacing : 0
            bottomPadding: body.height > 0 && index < entries.count - 1 ? card.spacing : 0

            Column {
                id: body
                objectName: "sharedChatDetail"
                width: parent.width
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
}
