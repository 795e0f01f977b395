import QtQuick
import Zudev

// The column right of the main column: the code pane behind its divider, or the inline
// activity rail behind its resize handle, or nothing. The code pane wins over the rail.
Item {
    id: column

    required property ContentViewState view
    readonly property string shown: view.rightColumn

    width: shown === "code" ? 10 + view.displayedCodeWidth
         : shown === "rail" ? 8 + view.displayedRailWidth + 12
         : 0
    visible: shown !== ""

    SplitDivider {
        id: codeDivider
        visible: column.shown === "code"
        width: 10
        height: parent.height
        label: "Redimensionner le panneau droit"
        valueText: column.view.pointsText(column.view.displayedCodeWidth)
        strokeAlignment: Qt.AlignHCenter
        onChange: (translation) => column.view.codeDragChanged(translation)
        onEnd: (translation) => column.view.codeDragEnded(translation)
    }

    // The code pane: built when it is shown, so that it starts afresh and restores the chat's tabs.
    OnDemandLoader {
        objectName: "codePaneLoader"
        x: 10
        width: column.view.displayedCodeWidth
        height: parent.height
        wanted: column.shown === "code"
        address: Qt.resolvedUrl("CodePane.qml")
        initialProperties: ({view: column.view})
    }

    ActivityRailColumn {
        anchors.fill: parent
        visible: column.shown === "rail"
        active: visible
        view: column.view
    }
}
