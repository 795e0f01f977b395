import QtQuick
import Zudev

// A busy chat's badges above the goal bar and composer: the working indicator and, once the turn
// has changed a file, the changed-files badge, whose card opens above them all.
Item {
    id: badges

    required property ChatColumnState column

    // An image turn shows its own progress in the transcript instead.
    implicitHeight: visible ? stack.implicitHeight + 7 : 0
    visible: column.busy && !column.generatingImage

    Column {
        id: stack
        width: parent.width
        spacing: 7

        WorkingProgressBadge {
            anchors.horizontalCenter: parent.horizontalCenter
        }

        LiveTurnChangesBadge {
            visible: badges.column.showsChangesBadge
            anchors.horizontalCenter: parent.horizontalCenter
            metrics: badges.column.liveTurnMetrics
            availableWidth: badges.column.contentWidth
        }
    }
}
