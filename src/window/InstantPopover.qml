import QtQuick

// The one floating panel beside a control, as InstantPopoverPanel.qml draws it: its content is
// its child. The panel is made the first time the popover is presented, then kept: a window
// holds many popovers, most of them never opened, and the panel's types then load with the
// first one that opens. Where it is declared it takes no room.
Item {
    id: popover

    default property Component content
    // Or the content's file, made with `contentProperties`: its types then load with the first
    // opening too. A bare file name is found beside the module's views.
    property url contentAddress
    property var contentProperties: ({})
    property Item anchorItem: parent
    property int arrowEdge: Qt.BottomEdge
    // Above or below its anchor, the popover stays within this item's width when set.
    property Item boundsItem: null
    property bool isPresented: false
    // What assistive technologies call the popup (a dialog to them); none leaves it unnamed.
    property string accessibleName
    // The panel, once made.
    readonly property QtObject panel: maker.item

    signal dismissed()
    signal closed()
    // The content made from `contentAddress`, to connect to.
    signal contentLoaded(Item content)

    // Made once the popover's own properties (its content among them) are all set.
    property bool completed: false

    function make() {
        if (!completed || !isPresented || maker.status !== Loader.Null) return
        maker.setSource(Qt.resolvedUrl("InstantPopoverPanel.qml"), {
            objectName: popover.objectName,
            content: popover.content,
            contentAddress: popover.contentAddress,
            contentProperties: popover.contentProperties,
            contentLoaded: (content) => popover.contentLoaded(content),
            anchorItem: Qt.binding(() => popover.anchorItem),
            arrowEdge: Qt.binding(() => popover.arrowEdge),
            boundsItem: Qt.binding(() => popover.boundsItem),
            isPresented: Qt.binding(() => popover.isPresented),
            accessibleName: Qt.binding(() => popover.accessibleName)
        })
    }

    visible: false
    onIsPresentedChanged: make()
    Component.onCompleted: {
        completed = true
        make()
    }

    Loader {
        id: maker
    }

    Connections {
        target: maker.item
        function onDismissed() { popover.dismissed() }
        function onClosed() { popover.closed() }
    }
}
