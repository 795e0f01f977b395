import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The selected shared chat: its title and origin, the button that opens or resumes it, a note,
// and its messages as plain text, oldest first. Bubbles are made as they scroll into view.
Item {
    id: detail

    required property SharedChatsViewState pageState
    property color accentColor: "#0a84ff"
    readonly property bool dark: ZudevPalette.dark

    Item {
        id: header
        width: parent.width
        height: Math.max(titles.implicitHeight, actionButton.height) + 36

        Column {
            id: titles
            x: 24
            y: 18
            width: parent.width - 48 - actionButton.width - 12
            spacing: 5

            Text {
                objectName: "sharedChatTitle"
                width: parent.width
                textFormat: Text.PlainText
                text: detail.pageState.detailTitle
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: ZudevPalette.textPrimary
            }

            Text {
                width: parent.width
                textFormat: Text.PlainText
                text: detail.pageState.detailOrigin
                maximumLineCount: 1
                elide: Text.ElideRight
                font.pixelSize: 11
                color: ZudevPalette.textSecondary
            }
        }

        BorderedButton {
            id: actionButton
            objectName: "sharedChatActionButton"
            anchors.right: parent.right
            anchors.rightMargin: 24
            y: 18
            text: qsTr(detail.pageState.actionLabel)
            prominent: detail.pageState.actionProminent
            accentColor: detail.accentColor
            enabled: !detail.pageState.resuming
            onClicked: detail.pageState.performAction()
        }
    }

    Rectangle {
        id: rule
        anchors.top: header.bottom
        width: parent.width
        height: 1
        color: detail.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
    }

    Text {
        id: note
        anchors.top: rule.bottom
        anchors.topMargin: 12
        x: 24
        width: parent.width - 48
        textFormat: Text.PlainText
        text: qsTr("La reprise copie les messages et leurs pièces jointes liées dans Zudev. Le partage du chat local reste désactivé jusqu’à votre choix dans Cloud Zudev.")
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: ZudevPalette.textSecondary
    }

    Item {
        id: body
        anchors.top: note.bottom
        anchors.topMargin: 12
        anchors.bottom: parent.bottom
        width: parent.width

        EmptyState {
            anchors.fill: parent
            visible: detail.pageState.messages.count === 0
            symbol: "text.bubble"
            title: "Aucun message"
            detail: "Cette copie partagée ne contient pas encore de messages."
        }

        ListView {
            id: messages
            objectName: "sharedChatMessages"
            anchors.fill: parent
            visible: detail.pageState.messages.count > 0
            readonly property real stackWidth: Math.max(0, Math.min(780, width - 48))
            topMargin: 24
            bottomMargin: 24
            spacing: 15
            clip: true
            model: detail.pageState.messages
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

            delegate: Rectangle {
                id: bubble
                required property string speaker
                required property string text

                x: (messages.width - messages.stackWidth) / 2
                width: messages.stackWidth
                height: bubbleText.implicitHeight + 28
                radius: 12
                color: detail.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"

                Column {
                    id: bubbleText
                    x: 14
                    y: 14
                    width: bubble.width - 28
                    spacing: 6

                    Text {
                        width: parent.width
                        textFormat: Text.PlainText
                        text: bubble.speaker
                        elide: Text.ElideRight
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: ZudevPalette.textSecondary
                    }

                    TextEdit {
                        objectName: "sharedMessageText"
                        width: parent.width
                        textFormat: TextEdit.PlainText
                        text: bubble.text
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: 13
                        color: ZudevPalette.textPrimary
                    }
                }
            }
        }
    }
}
