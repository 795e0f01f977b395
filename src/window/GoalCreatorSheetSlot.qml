import QtQuick
import Zudev

// Slot for the goal sheet: until it lands, the sheet's state closes again at once, so that a
// goal command without text leaves nothing half open.
Item {
    required property ChatColumnState column

    Connections {
        target: column.contentView
        function onTranscriptStateChanged() {
            if (column.contentView.showGoalCreator) {
                column.contentView.showGoalCreator = false
                column.contentView.goalCreatorThreadID = ""
            }
        }
    }
}
