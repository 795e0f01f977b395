import QtQuick
import Zudev

// Slot for the goal sheet: until it lands, the sheet's state closes again at once, so that a
// goal command without text leaves nothing half open.
Item {
    required property ChatColumnState column

    Connections {
        target: column.contentView
        function onChanged() {
            if (column.contentView.showGoalCreator) column.contentView.closeGoalCreator()
        }
    }
}
