import QtQuick
import Zudev

// An assistant text as a column of blocks; while it streams, drawn plain in the secondary colour.
// Inside a scrolling view, only the blocks in view are made; the others hold an estimated height.
Column {
    id: body

    property alias content: bodyState.content
    property alias streaming: bodyState.streaming
    property alias fontSize: bodyState.fontSize
    property string mediaDirectory
    property bool localMediaEnabled
    // The flickable the answer scrolls in; none makes every block at once.
    property Item viewport: null
    property bool followsEnd: false

    AssistantMessageBodyState {
        id: bodyState
        lazy: body.viewport !== null
    }

    MessageBlockMaker {
        id: maker
        visible: false
        blocks: bodyState.blocks
        repeater: blockRepeater
        viewport: body.viewport
        followsEnd: body.followsEnd
    }

    Repeater {
        id: blockRepeater
        model: bodyState.blocks

        MessageBlockView {
            width: body.width
            fontSize: body.fontSize
            streaming: body.streaming
            mediaDirectory: body.mediaDirectory
            localMediaEnabled: body.localMediaEnabled
            estimatedHeight: made ? 0 : maker.estimate(index, body.width, body.fontSize)
        }
    }
}
