import QtQuick
import Zudev

// An assistant text as a column of blocks; while it streams, drawn plain in the secondary colour.
Column {
    id: body

    property alias content: bodyState.content
    property alias streaming: bodyState.streaming
    property alias fontSize: bodyState.fontSize
    property string mediaDirectory
    property bool localMediaEnabled

    AssistantMessageBodyState {
        id: bodyState
    }

    Repeater {
        model: bodyState.blocks

        MessageBlockView {
            width: body.width
            fontSize: body.fontSize
            streaming: body.streaming
            mediaDirectory: body.mediaDirectory
            localMediaEnabled: body.localMediaEnabled
        }
    }
}
