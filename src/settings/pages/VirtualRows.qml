import QtQuick

// A long list of rows of one height, laid out at its full height while only the rows in sight of
// `viewport` (the page's scrolling view) exist. One row may be open: its head stays in its slot,
// `detail` follows it, and the rows after it move down by the detail. Without a viewport every
// row is made.
// A row item reads its number as `parent.row` (its loader's); so does the detail.
Item {
    id: list

    property int count: 0
    property real rowHeight: 40
    // The last row ends this much short of its slot (the gap or separator that follows a row).
    property real trailingGap: 0
    property int openRow: -1
    // The open row's part above its detail.
    property real openHeadHeight: rowHeight
    property Component delegate
    property Component detail
    property Flickable viewport: null
    // Rows are made this far out of sight, so a steady scroll finds the next ones ready.
    property real margin: 120

    readonly property int shownOpenRow: openRow >= 0 && openRow < count ? openRow : -1
    readonly property real detailTop: shownOpenRow * rowHeight + openHeadHeight
    readonly property real detailHeight: shownOpenRow >= 0 && detailLoader.item ? detailLoader.item.height : 0
    // How far the rows after the open one move down.
    readonly property real shift: shownOpenRow >= 0 ? openHeadHeight + detailHeight - rowHeight : 0

    implicitHeight: count === 0 ? 0
                  : shownOpenRow === count - 1 ? detailTop + detailHeight
                  : count * rowHeight - trailingGap + shift

    // Reads every ancestor's y, so a section above that grows or shrinks moves the rows in sight.
    function offsetInViewport() {
        let y = 0
        for (let item = list; item && item !== viewport.contentItem; item = item.parent)
            y += item.y
        return y
    }
    readonly property real viewTop: viewport ? viewport.contentY - offsetInViewport() - margin : 0
    readonly property real viewBottom: viewport ? viewTop + viewport.height + 2 * margin : Infinity

    function rowAt(y) {
        if (shownOpenRow < 0 || y < detailTop)
            return Math.floor(y / rowHeight)
        if (y < detailTop + detailHeight)
            return shownOpenRow
        return Math.floor((y - shift) / rowHeight)
    }
    function rowY(row) {
        return row * rowHeight + (shownOpenRow >= 0 && row > shownOpenRow ? shift : 0)
    }

    readonly property int slots: viewport ? Math.ceil((viewport.height + 2 * margin) / rowHeight) + 2 : count
    readonly property int first: Math.max(0, rowAt(Math.max(0, viewTop)))
    readonly property int last: Math.min(count - 1, rowAt(viewBottom), first + slots - 1)
    readonly property bool inSight: last >= first

    Repeater {
        model: list.slots
        Loader {
            required property int index
            // Slot k holds the rows k, k + slots, k + 2 * slots...: a scroll by one row hands one
            // slot a new row and leaves the others as they are. Slots are kept while the list is
            // in sight, so scrolling rebinds rows rather than making them.
            readonly property int row: list.first + ((index - list.first) % list.slots + list.slots) % list.slots
            active: list.inSight
            visible: row <= list.last
            y: list.rowY(row)
            width: list.width
            height: list.rowHeight
            sourceComponent: list.delegate
        }
    }

    Loader {
        id: detailLoader
        readonly property int row: list.shownOpenRow
        active: row >= 0 && list.detail !== null
        y: list.detailTop
        width: list.width
        sourceComponent: list.detail
    }
}
