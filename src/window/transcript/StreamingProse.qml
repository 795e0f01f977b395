import QtQuick
import Zudev

// A paragraph of a streaming answer: its finished pieces above the live tail, so a delta lays
// out only the tail (StreamingProseState). Shown plain, as a streaming text is.
Column {
    id: prose

    property string source
    property color color: ZudevPalette.textPrimary
    property real pixelSize: 14
    property real lineSpacing: 0
    property alias lineBudget: proseState.lineBudget
    property alias tailLimit: proseState.tailLimit

    StreamingProseState {
        id: proseState
        text: prose.source
        document: tail.textDocument
    }

    Repeater {
        model: proseState.pieces

        MessageTextBlock {
            required property string piece
            width: prose.width
            source: piece
            formatted: false
            color: prose.color
            font.pixelSize: prose.pixelSize
            lineSpacing: prose.lineSpacing
        }
    }

    MessageTextBlock {
        id: tail
        objectName: "streamingTail"
        width: prose.width
        source: proseState.tail
        formatted: false
        color: prose.color
        font.pixelSize: prose.pixelSize
        lineSpacing: prose.lineSpacing
        // The pieces were cut for one width and font.
        onWidthChanged: Qt.callLater(proseState.refresh)
        onFontChanged: Qt.callLater(proseState.refresh)
    }
}
