import QtQuick
import Zudev

// One stored message: a user's bubble on the right with its plain text and file tiles, or an
// answer on the left, its text in blocks, its images as cards and its other files as tiles.
Item {
    id: view

    required property ChatColumnState column
    required property string messageID
    required property string role
    required property string text
    // The list the row scrolls in: an answer there makes only its blocks in view.
    property Item viewport: null

    readonly property bool isUser: role === "user"
    readonly property real fontSize: column.contentView ? column.contentView.fontSize : 14
    readonly property var files: column.attachmentsRevision, column.attachments(messageID)
    readonly property var images: isUser ? [] : files.filter(file => file.isImage)
    readonly property var tiles: isUser ? files : files.filter(file => !file.isImage)
    readonly property real padH: isUser ? 16 : 0
    readonly property real padV: isUser ? 10 : 0

    // The bubble's text, set once the role and the text agree: a row given another message gets
    // its new text and role one after the other, and an answer's text, which may be megabytes,
    // must not be laid out meanwhile as one plain bubble.
    property string bubbleText
    Component.onCompleted: bubbleText = isUser ? text : ""
    // A timer of the row, not a deferred call: it goes with the row when a list drops it.
    Timer {
        id: bubbleSync
        interval: 0
        onTriggered: view.bubbleText = view.isUser ? view.text : ""
    }
    onTextChanged: bubbleSync.restart()
    onIsUserChanged: bubbleSync.restart()

    implicitHeight: bubble.height

    // The user's text on one line per paragraph: the width the bubble hugs, up to its cap.
    Text {
        id: naturalWidth
        visible: false
        text: view.bubbleText
        textFormat: Text.PlainText
        font.pixelSize: view.fontSize
    }

    Rectangle {
        id: bubble
        width: view.isUser
               ? Math.min(view.column.userBubbleWidth, Math.max(naturalWidth.implicitWidth, grid.item ? grid.item.implicitWidth : 0) + 2 * view.padH)
               : view.width
        height: content.implicitHeight + 2 * view.padV
        x: view.isUser ? view.width - width : 0
        radius: 12
        color: !view.isUser ? "transparent"
                            : ZudevPalette.dark ? Qt.rgba(40 / 255, 40 / 255, 40 / 255, 1) : Qt.rgba(243 / 255, 243 / 255, 243 / 255, 1)

        Column {
            id: content
            x: view.padH
            y: view.padV
            width: bubble.width - 2 * view.padH
            spacing: 10

            // Emptiness by length: comparing with "" hashes the whole message first.
            MessageTextBlock {
                id: userText
                objectName: "bubbleText"
                visible: view.isUser && view.text.length > 0
                width: parent.width
                source: view.bubbleText
                formatted: false
                font.pixelSize: view.fontSize
                lineSpacing: view.fontSize * 0.36
            }

            Loader {
                active: !view.isUser && view.text.length > 0
                visible: active
                width: parent.width
                sourceComponent: AssistantMessageBody {
                    content: view.text
                    fontSize: view.fontSize
                    streaming: false
                    mediaDirectory: view.column.mediaDirectory
                    localMediaEnabled: view.column.localMediaEnabled
                    viewport: view.viewport
                    followsEnd: view.column.contentView ? view.column.contentView.followsTranscriptBottom : false
                }
            }

            Repeater {
                model: view.images
                GeneratedImageView {
                    required property var modelData
                    width: content.width
                    attachment: modelData
                }
            }

            // Most messages have no files: the strip is made only for those that have.
            Loader {
                id: grid
                active: view.tiles.length > 0
                visible: active
                width: item ? Math.min(item.implicitWidth, content.width) : 0
                sourceComponent: AttachmentGrid {
                    attachments: view.tiles
                }
            }
        }
    }
}
