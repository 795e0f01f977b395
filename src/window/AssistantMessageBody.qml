import QtQuick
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

        MessageBlockView {
            width: body.width
            fontSize: body.fontSize
            streaming: body.streaming
            mediaDirectory: body.mediaDirectory
            localMediaEnabled: body.localMediaEnabled
        }
    }

    Item {
        width: body.width
        height: maker.below
    }
}
