import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The side chat tab: the pane's chat as a compact conversation (plain texts, no Markdown), the
// running turn's live row, and a small composer.
Rectangle {
    id: sideChat

    required property CodePaneState pane
    required property var model
    readonly property bool dark: ZudevPalette.dark
    readonly property color hairline: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)

    color: dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"

    SideChatState {
        id: chat
        objectName: "sideChatState"
        model: sideChat.model
        threadID: sideChat.pane.threadID
        // Scrolling follows the last message and the start of a turn; nothing is animated.
        onLastMessageIDChanged: if (lastMessageID !== "") Qt.callLater(list.toLastMessage)
        onTurnStarted: Qt.callLater(list.positionViewAtEnd)
    }

    Column {
        anchors.fill: parent

        Item {
            width: parent.width
            height: 38

            Row {
                x: 14
                width: parent.width - 28
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "bubble.left"
                    size: 12
                    font.weight: Font.Medium
                    color: ZudevPalette.textSecondary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 20
                    text: sideChat.pane.threadTitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: ZudevPalette.textSecondary
                }
            }
        }

        Rectangle { width: parent.width; height: 1; color: sideChat.hairline }

        ListView {
            id: list
            objectName: "sideChatMessages"
            width: parent.width
            height: sideChat.height - 38 - 1 - 1 - composer.height
            clip: true
            spacing: 16
            topMargin: 14
            bottomMargin: 14
            leftMargin: 14
            rightMargin: 14
            model: chat.messages
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            function toLastMessage() {
                if (count > 0) positionViewAtIndex(count - 1, ListView.End)
            }
            Component.onCompleted: if (count > 0) Qt.callLater(toLastMessage)

            delegate: Rectangle {
                id: messageRow
                required property string messageID
                required property string text
                required property bool isUser

                width: list.width - 28
                height: bubble.implicitHeight + 24
                radius: 12
                color: messageRow.isUser ? (sideChat.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white") : "transparent"

                Column {
                    id: bubble
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 5

                    Text {
                        text: messageRow.isUser ? qsTr("Vous") : qsTr("Agent")
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        color: ZudevPalette.textTertiary
                    }
                    TextEdit {
                        objectName: "sideChatMessageText"
                        width: parent.width
                        // Answers are shown verbatim: their markup is text.
                        text: messageRow.text
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: 12
                        color: ZudevPalette.textPrimary
                    }
                }
            }

            footer: Item {
                width: list.width - 28
                height: working.visible ? working.implicitHeight + 24 + 16 : 0

                Column {
                    id: working
                    objectName: "sideChatWorkingRow"
                    x: 12
                    y: 16 + 12
                    width: parent.width - 24
                    spacing: 5
                    visible: chat.workingDisplay !== null

                    Text {
                        text: qsTr("Agent")
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        color: ZudevPalette.textTertiary
                    }
                    // The live text in pieces, only those in sight made: a batch costs what
                    // it added, however long the answer.
                    Column {
                        id: workingText
                        width: parent.width
                        visible: workingRows.hasText

                        LiveTextRows {
                            id: workingRows
                            display: chat.workingDisplay
                        }
                        MessageBlockMaker {
                            id: workingMaker
                            visible: false
                            blocks: workingRows.rows
                            repeater: workingRepeater
                            viewport: list
                            fontSize: 12
                        }
                        Item {
                            width: workingText.width
                            height: workingMaker.above
                        }
                        Repeater {
                            id: workingRepeater
                            model: workingMaker.window

                            TextEdit {
                                objectName: "sideChatWorkingText"
                                width: workingText.width
                                text: model.text
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                font.pixelSize: 12
                                color: ZudevPalette.textPrimary
                            }
                        }
                        Item {
                            width: workingText.width
                            height: workingMaker.below
                        }
                    }
                    Text {
                        width: parent.width
                        text: chat.workingDisplay ? chat.workingDisplay.status : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 11
                        color: ZudevPalette.textTertiary
                    }
                }
            }
        }

        Rectangle { width: parent.width; height: 1; color: sideChat.hairline }

        Item {
            id: composer
            width: parent.width
            height: Math.max(25, field.implicitHeight) + 20

            ScrollView {
                x: 10
                y: 10
                width: parent.width - 20 - 8 - 25
                height: parent.height - 20

                TextArea {
                    id: field
                    objectName: "sideChatField"
                    text: chat.draft
                    onTextChanged: if (text !== chat.draft) chat.draft = text
                    placeholderText: qsTr("Message…")
                    placeholderTextColor: ZudevPalette.textTertiary
                    color: ZudevPalette.textPrimary
                    textFormat: TextEdit.PlainText
                    wrapMode: TextArea.Wrap
                    font.pixelSize: 12
                    background: null
                    padding: 2
                    // Grows from one to six lines.
                    implicitHeight: Math.min(contentHeight, 6 * font.pixelSize * 1.25) + 2 * padding
                    Keys.onReturnPressed: (event) => {
                        if (event.modifiers & Qt.ShiftModifier) event.accepted = false
                        else chat.send()
                    }
                    Keys.onEnterPressed: chat.send()
                }
            }

            Rectangle {
                objectName: "sideChatSendButton"
                x: parent.width - 10 - 25
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                width: 25
                height: 25
                radius: 7
                opacity: chat.canSend ? 1 : 0.4
                color: Qt.rgba(51 / 255, 156 / 255, 1, 1)
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Envoyer le message")
                Accessible.onPressAction: chat.send()

                SymbolImage {
                    anchors.fill: parent
                    symbol: "arrow.up"
                    size: 12
                    font.weight: Font.DemiBold
                    color: "white"
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: chat.canSend
                    cursorShape: Qt.PointingHandCursor
                    onClicked: chat.send()
                }
                ToolTipArea { text: qsTr("Envoyer le message") }
            }
        }
    }
}
