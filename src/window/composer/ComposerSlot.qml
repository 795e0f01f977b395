import QtQuick
import Zudev

// The chat's composer, a new one for each chat so that nothing of one draft's editing reaches
// another chat.
Item {
    id: slot

    required property ChatColumnState column
    property real fontSize: 13
    readonly property Item composer: repeater.count > 0 ? repeater.itemAt(0) : null

    signal attachmentPanelRequested()
    signal customModelRequested(string threadID, string text)

    implicitHeight: composer ? composer.implicitHeight : 16

    Repeater {
        id: repeater
        model: slot.column.model && slot.column.threadID !== "" ? [slot.column.threadID] : []

        delegate: ComposerView {
            required property string modelData
            objectName: "composer"
            width: slot.width
            height: implicitHeight
            model: slot.column.model
            threadID: modelData
            fontSize: slot.fontSize
            slashGoalHandler: (text) => slot.column.slashGoal(text)
            onCustomModelRequested: (threadID, text) => slot.customModelRequested(threadID, text)
            onAttachmentPanelRequested: slot.attachmentPanelRequested()
        }
    }
}
