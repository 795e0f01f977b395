import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The one floating panel beside a control: opens and closes at once, closes on a press outside
// its anchor or on Escape, and then sets `isPresented` back to false (through `dismissed`).
// Its content is its child; it closes when its anchor is hidden or goes away.
Popup {
    id: popover

    property Item anchorItem: parent
    property int arrowEdge: Qt.BottomEdge
    // Above or below its anchor, the popover stays within this item's width when set.
    property Item boundsItem: null
    property alias isPresented: presentation.isPresented

    signal dismissed()

    function place() {
        if (!anchorItem) return
        const corner = anchorItem.mapToItem(null, 0, 0)
        const edge = presentation.edge(arrowEdge, Qt.rect(corner.x, corner.y, anchorItem.width, anchorItem.height),
                                       width, height, anchorItem.Window.width, anchorItem.Window.height)
        const origin = presentation.origin(edge, anchorItem.width, anchorItem.height, width, height)
        x = origin.x
        y = origin.y
        if (boundsItem && (edge === Qt.TopEdge || edge === Qt.BottomEdge)) {
            const left = boundsItem.mapToItem(anchorItem, 0, 0).x
            x = Math.max(left, Math.min(x, left + boundsItem.width - width))
        }
    }

    function sync() {
        if (isPresented && anchorItem && anchorItem.visible) open()
        else close()
    }

    parent: anchorItem
    padding: 0
    margins: 4
    focus: true
    closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape
    enter: null
    exit: null
    background: null
    onWidthChanged: place()
    onHeightChanged: place()
    onAboutToShow: place()
    onClosed: presentation.popupClosed()
    onAnchorItemChanged: sync()
    Component.onCompleted: sync()

    InstantPopoverState {
        id: presentation
        onIsPresentedChanged: popover.sync()
        onDismissed: popover.dismissed()
    }

    Connections {
        target: popover.anchorItem
        function onVisibleChanged() { popover.sync() }
        function onWidthChanged() { popover.place() }
        function onHeightChanged() { popover.place() }
    }
}
