import QtQuick
import Zudev

// One block of an answer, under the gap that separates it from the block before.
Item {
    id: block

    required property string kind
    required property string text
    required property string title
    required property string path
    required property int level
    required property string marker
    required property int depth
    required property string language
    required property real gap

    property real fontSize: 14
    property bool streaming
    property string mediaDirectory
    property bool localMediaEnabled

    readonly property color textColor: streaming ? ZudevPalette.textSecondary : ZudevPalette.textPrimary

    implicitHeight: gap + loader.implicitHeight

    // Each view takes the block's width itself: a loader of set width would ask a text view for
    // its natural width, which lays the whole text out again on one line.
    Loader {
        id: loader
        y: block.gap
        sourceComponent: {
            switch (block.kind) {
            case "heading": return heading
            case "listItem": return listItem
            case "quote": return quote
            case "code": return code
            case "divider": return divider
            case "media": return block.localMediaEnabled ? media : mediaText
            default: return block.streaming ? streamingProse : prose
            }
        }
    }

    Component {
        id: prose
        MessageTextBlock {
            width: block.width
            source: block.text
            formatted: !block.streaming
            color: block.textColor
            font.pixelSize: block.fontSize
            lineSpacing: block.fontSize * 0.36
        }
    }

    Component {
        id: streamingProse
        StreamingProse {
            width: block.width
            source: block.text
            color: block.textColor
            pixelSize: block.fontSize
            lineSpacing: block.fontSize * 0.36
        }
    }

    Component {
        id: heading
        MessageTextBlock {
            width: block.width
            source: block.text
            formatted: !block.streaming
            color: block.textColor
            font.pixelSize: block.fontSize * (block.level === 1 ? 1.45 : block.level === 2 ? 1.26 : 1.1)
            font.weight: Font.DemiBold
            lineSpacing: block.fontSize * 0.16
        }
    }

    Component {
        id: listItem
        Item {
            width: block.width
            readonly property real markerWidth: block.marker === "•" ? 16 : 27
            implicitHeight: itemText.implicitHeight

            Text {
                x: block.depth * 20
                width: parent.markerWidth
                horizontalAlignment: Text.AlignRight
                textFormat: Text.PlainText
                text: qsTr(block.marker)
                color: block.textColor
                font.pixelSize: block.fontSize
            }

            MessageTextBlock {
                id: itemText
                x: block.depth * 20 + parent.markerWidth + 8
                width: parent.width - x
                source: block.text
                formatted: !block.streaming
                color: block.textColor
                font.pixelSize: block.fontSize
                lineSpacing: block.fontSize * 0.36
            }
        }
    }

    Component {
        id: quote
        Item {
            width: block.width
            implicitHeight: quoteText.implicitHeight

            MessageTextBlock {
                id: quoteText
                x: 14
                width: parent.width - 14
                source: block.text
                formatted: !block.streaming
                color: ZudevPalette.textSecondary
                font.pixelSize: block.fontSize
                lineSpacing: block.fontSize * 0.36
            }

            Rectangle {
                width: 2
                height: parent.height
                color: ZudevPalette.textSecondary
            }
        }
    }

    Component {
        id: code
        MessageCodeBlock {
            width: block.width
            language: block.language
            code: block.text
            fontSize: block.fontSize
            streaming: block.streaming
        }
    }

    Component {
        id: divider
        Item {
            width: block.width
            implicitHeight: 1
            Rectangle {
                width: parent.width
                height: 1
                color: ZudevPalette.overlay(0.12)
            }
        }
    }

    Component {
        id: media
        LocalMediaView {
            width: block.width
            reference: block.path
            directory: block.mediaDirectory
            title: block.title
        }
    }

    // Without local media (a remote chat), the line as the agent wrote it, brackets and blanks gone.
    Component {
        id: mediaText
        MessageTextBlock {
            width: block.width
            source: "![" + block.title + "](" + block.path + ")"
            formatted: false
            color: block.textColor
            font.pixelSize: block.fontSize
        }
    }
}
