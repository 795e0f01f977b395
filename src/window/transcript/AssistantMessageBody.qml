import QtQuick
import Qt.labs.qmlmodels
import Zudev

// An assistant text as a column of blocks; while it streams, drawn plain in the secondary colour.
// Inside a scrolling view, only the blocks in view have views; the others stand in as the
// spaces above and below them.
Column {
    id: body

    property alias content: bodyState.content
    property alias streaming: bodyState.streaming
    property alias fontSize: bodyState.fontSize
    // A live turn's state whose remainder streams in place of `content`.
    property alias stream: bodyState.stream
    property string mediaDirectory
    property bool localMediaEnabled
    // The flickable the answer scrolls in; none makes every block at once.
    property Item viewport: null
    property bool followsEnd: false
    readonly property color textColor: streaming ? ZudevPalette.textSecondary : ZudevPalette.textPrimary

    AssistantMessageBodyState {
        id: bodyState
    }

    MessageBlockMaker {
        id: maker
        visible: false
        blocks: bodyState.blocks
        repeater: blockRepeater
        viewport: body.viewport
        followsEnd: body.followsEnd
        fontSize: body.fontSize
    }

    Item {
        width: body.width
        height: maker.above
    }

    Repeater {
        id: blockRepeater
        model: maker.window
        delegate: blockViews
    }

    // Each block's view chosen by its kind, under the gap that separates it from the block
    // before: one item per text block. A view takes the block's width itself: one of set width
    // in a loader would be asked its natural width, which lays the whole text out on one line.
    DelegateChooser {
        id: blockViews
        role: "kind"

        DelegateChoice {
            roleValue: "heading"
            MessageTextBlock {
                width: body.width
                topPadding: model.gap
                source: model.text
                formatted: !body.streaming
                color: body.textColor
                font.pixelSize: body.fontSize * (model.level === 1 ? 1.45 : model.level === 2 ? 1.26 : 1.1)
                font.weight: Font.DemiBold
                lineSpacing: body.fontSize * 0.16
            }
        }

        DelegateChoice {
            roleValue: "listItem"
            Item {
                required property string text
                required property string marker
                required property int depth
                required property real gap
                readonly property real markerWidth: marker === "•" ? 16 : 27
                width: body.width
                implicitHeight: gap + itemText.implicitHeight

                Text {
                    x: parent.depth * 20
                    y: parent.gap
                    width: parent.markerWidth
                    horizontalAlignment: Text.AlignRight
                    textFormat: Text.PlainText
                    text: qsTr(parent.marker)
                    color: body.textColor
                    font.pixelSize: body.fontSize
                }

                MessageTextBlock {
                    id: itemText
                    x: parent.depth * 20 + parent.markerWidth + 8
                    y: parent.gap
                    width: parent.width - x
                    source: parent.text
                    formatted: !body.streaming
                    color: body.textColor
                    font.pixelSize: body.fontSize
                    lineSpacing: body.fontSize * 0.36
                }
            }
        }

        DelegateChoice {
            roleValue: "quote"
            Item {
                required property string text
                required property real gap
                width: body.width
                implicitHeight: gap + quoteText.implicitHeight

                MessageTextBlock {
                    id: quoteText
                    x: 14
                    y: parent.gap
                    width: parent.width - 14
                    source: parent.text
                    formatted: !body.streaming
                    color: ZudevPalette.textSecondary
                    font.pixelSize: body.fontSize
                    lineSpacing: body.fontSize * 0.36
                }

                Rectangle {
                    y: parent.gap
                    width: 2
                    height: quoteText.implicitHeight
                    color: ZudevPalette.textSecondary
                }
            }
        }

        DelegateChoice {
            roleValue: "code"
            Item {
                required property string text
                required property string language
                required property real gap
                width: body.width
                implicitHeight: gap + card.implicitHeight

                MessageCodeBlock {
                    id: card
                    y: parent.gap
                    width: parent.width
                    language: parent.language
                    code: parent.text
                    fontSize: body.fontSize
                    streaming: body.streaming
                }
            }
        }

        DelegateChoice {
            roleValue: "divider"
            Item {
                required property real gap
                width: body.width
                implicitHeight: gap + 1

                Rectangle {
                    y: parent.gap
                    width: parent.width
                    height: 1
                    color: ZudevPalette.overlay(0.12)
                }
            }
        }

        DelegateChoice {
            roleValue: "media"
            delegate: body.localMediaEnabled ? mediaView : mediaText
        }

        DelegateChoice {
            delegate: body.streaming ? streamingProse : prose
        }
    }

    Component {
        id: prose
        MessageTextBlock {
            width: body.width
            topPadding: model.gap
            source: model.text
            formatted: true
            color: body.textColor
            font.pixelSize: body.fontSize
            lineSpacing: body.fontSize * 0.36
        }
    }

    Component {
        id: streamingProse
        StreamingProse {
            required property string text
            required property real gap
            width: body.width
            topPadding: gap
            source: text
            color: body.textColor
            pixelSize: body.fontSize
            lineSpacing: body.fontSize * 0.36
        }
    }

    Component {
        id: mediaView
        Item {
            required property string title
            required property string path
            required property real gap
            width: body.width
            implicitHeight: gap + media.implicitHeight

            LocalMediaView {
                id: media
                y: parent.gap
                width: parent.width
                reference: parent.path
                directory: body.mediaDirectory
                title: parent.title
            }
        }
    }

    // Without local media (a remote chat), the line as the agent wrote it, brackets and blanks gone.
    Component {
        id: mediaText
        MessageTextBlock {
            width: body.width
            topPadding: model.gap
            source: "![" + model.title + "](" + model.path + ")"
            formatted: false
            color: body.textColor
            font.pixelSize: body.fontSize
        }
    }

    Item {
        width: body.width
        height: maker.below
    }
}
