import QtQuick
import QtQuick.Controls.Basic
import Zudev

// One file's diff, unified or side by side, with the hunk bar and line comments. The rows are
// one list that scrolls both ways, so only the rows in view exist.
Rectangle {
    id: view

    // A FilePreview with its diff fields.
    property var preview
    property string layout: "unified"
    property string filePath
    property var comments: []
    readonly property alias reviewState: review
    // The list of the current layout.
    readonly property Item list: review.split ? splitList : unifiedList

    signal addComment(string side, int lineNumber, string code, string text)
    signal deleteComment(string id)

    color: ZudevPalette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"

    DiffReviewState {
        id: review
        preview: view.preview
        layout: view.layout
        filePath: view.filePath
        comments: view.comments
        availableWidth: view.width
        onAddComment: (side, lineNumber, code, text) => view.addComment(side, lineNumber, code, text)
        onDeleteComment: (id) => view.deleteComment(id)
    }

    property Item unifiedList
    property Item splitList
    // Set while a jump finds where its hunk lies, so those moves are not taken for the user's.
    property bool measuring: false

    // The bar follows the user's scrolling and rows that move under it, not the jump it
    // animates itself.
    function follow(rows) {
        if (rows === view.list && !scroller.running && !view.measuring) {
            jumped = false
            review.followScroll(rows)
        }
    }
    // After a jump the bar keeps the hunk asked for (the list's end can hold it below the top)
    // until the user scrolls: rows the jump lays out are not rows that moved.
    property bool jumped: false
    function followMoved(rows) {
        if (!jumped) follow(rows)
    }

    function scrollToEntry(entry) {
        scroller.stop()
        measuring = true
        const from = list.contentY
        list.positionViewAtIndex(entry, ListView.Beginning)
        const to = list.contentY
        list.contentY = from
        measuring = false
        jumped = true
        scroller.to = to
        scroller.start()
    }

    NumberAnimation {
        id: scroller
        target: view.list
        property: "contentY"
        duration: ZudevMotion.basic.duration
        easing.type: Easing.BezierSpline
        easing.bezierCurve: ZudevMotion.basic.bezierCurve
    }

    Column {
        anchors.fill: parent

        DiffHunkToolbar {
            id: toolbar
            visible: review.hunkCount >= 2
            width: parent.width
            height: visible ? implicitHeight : 0
            count: review.hunkCount
            shownIndex: review.shownIndex
            onJump: (step) => {
                const entry = review.jump(step)
                if (entry >= 0)
                    view.scrollToEntry(entry)
            }
        }
        Rectangle {
            visible: toolbar.visible
            width: parent.width
            height: visible ? 1 : 0
            color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
        }
        // One list per layout, each made when its layout is first shown and then kept, so a
        // switch shows rows already made.
        Repeater {
            model: 2
            DiffRowsList {
                required property int index
                readonly property bool shown: review.split === (index === 1)
                property bool used: false
                onShownChanged: if (shown) used = true
                visible: shown
                width: view.width
                // The hidden list keeps its height (the column skips it), so it keeps its rows.
                height: view.height - toolbar.height - (toolbar.visible ? 1 : 0)
                model: used ? (index === 1 ? review.splitRows : review.unifiedRows) : null
                onContentYChanged: view.follow(this)
                // Once the list has laid its rows out again.
                onHunkRowMoved: if (shown) Qt.callLater(view.followMoved, this)
                Component.onCompleted: {
                    used = shown
                    if (index === 1) view.splitList = this
                    else view.unifiedList = this
                }
            }
        }
    }
}
