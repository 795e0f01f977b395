import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The panel of an InstantPopover: opens and closes at once, closes on a press outside its
// anchor or on Escape, and then sets `isPresented` back to false (through `dismissed`). It
// closes when its anchor is hidden or goes away.
Popup {
    id: popover

    // Made the first time the popover opens, then kept: a popover's state (a search, a scroll)
    // outlives its closing.
    property Component content
    // Or the content's file, made with `contentProperties`, then handed to `contentLoaded`: the
    // panel opens (and makes its content) before whoever made it can connect to its signals.
    property url contentAddress
    property var contentProperties: ({})
    property var contentLoaded: null
    property bool contentMade: false

    property Item anchorItem: parent
    property int arrowEdge: Qt.BottomEdge
    // Above or below its anchor, the popover stays within this item's width when set.
    property Item boundsItem: null
    property alias isPresented: presentation.isPresented
    property string accessibleName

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
        if (isPresented && anchorItem && anchorItem.visible) {
            contentMade = true
            open()
        } else {
            close()
        }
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

    // The popup takes its size from its one child's implicit size: the content's own, its
    // implicit size or else the size it sets itself (a panel of a fixed width).
    contentData: [
        Item {
            readonly property Item content: contentLoader.item
            implicitWidth: content ? (content.implicitWidth > 0 ? content.implicitWidth : content.width) : 0
            implicitHeight: content ? (content.implicitHeight > 0 ? content.implicitHeight : content.height) : 0

            Loader {
                id: contentLoader
                focus: true
                active: popover.contentMade
                sourceComponent: popover.content
                // The popup makes its content's items as it first opens, already made then.
                function makeFromFile() {
                    if (active && popover.contentAddress.toString() !== "")
                        setSource(popover.contentAddress, popover.contentProperties)
                }
                onActiveChanged: makeFromFile()
                Component.onCompleted: makeFromFile()
                onLoaded: if (popover.contentLoaded) popover.contentLoaded(item)
            }
        }
    ]

    readonly property InstantPopoverState presentationState: InstantPopoverState {
        id: presentation
        onIsPresentedChanged: popover.sync()
        onDismissed: popover.dismissed()
    }

    // A popup takes no Accessible of its own: its item, the dialog that assistive technologies
    // list, is named here.
    readonly property Binding accessibleNaming: Binding {
        when: popover.accessibleName !== "" && popover.contentItem !== null && popover.contentItem.parent !== null
        target: popover.contentItem && popover.contentItem.parent ? popover.contentItem.parent.Accessible : null
        property: "name"
        value: popover.accessibleName
    }
    readonly property DialogFocus keyboard: DialogFocus { target: popover }

    readonly property Connections anchorWatch: Connections {
        target: popover.anchorItem
        function onVisibleChanged() { popover.sync() }
        function onWidthChanged() { popover.place() }
        function onHeightChanged() { popover.place() }
    }
}
