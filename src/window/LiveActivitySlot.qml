import QtQuick
import Zudev

// Slot for the live working state of a running turn: until the live turn's views land, its
// streamed text, drawn plain in the secondary colour; nothing once the turn's display is gone.
Item {
    id: slot

    required property ChatColumnState column
    readonly property QtObject display: column.liveDisplay

    implicitHeight: body.visible ? body.implicitHeight : progress.visible ? progress.implicitHeight : 0

    AssistantMessageBody {
        id: body
        width: slot.width
        visible: slot.display !== null && !slot.column.generatingImage
        content: slot.display ? slot.display.text : ""
        streaming: true
        fontSize: slot.column.contentView ? slot.column.contentView.fontSize : 14
        mediaDirectory: slot.column.mediaDirectory
        localMediaEnabled: slot.column.localMediaEnabled
    }

    ImageGenerationProgressView {
        id: progress
        width: slot.width
        visible: slot.column.busy && slot.column.generatingImage
    }
}
