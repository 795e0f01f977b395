import QtQuick
import QtQuick.Controls.Basic
import Qt.labs.qmlmodels
import Zudev

// Every file of a turn (or of the working tree) in one scroll: one list over the sections'
// headers, hairlines and diff rows, each section loading its diff when its header is created.
Rectangle {
    id: view

    // [{status, path, additions, deletions}] or a list of changed files.
    property var files: []
    // {id, sshAlias} or a Host.
    property var host
    property string directory
    property string beforeTree
    property string afterTree
    property string refreshID
    property string layout: "unified"
    property string selectedPath
    // {path, id}
    property var jump
    property var comments: []
    readonly property alias review: review
    readonly property alias list: list
    // Set while a jump finds where its section lies.
    property bool measuring: false
    property int jumpRow: -1

    signal visibleFile(string path)
    signal openSource(string path)
    signal addComment(string filePath, string side, int lineNumber, string code, string text)
    signal deleteComment(string id)

    color: ZudevPalette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"

    ContinuousReviewModel {
        id: review
        host: view.host
        directory: view.directory
        beforeTree: view.beforeTree
        afterTree: view.afterTree
        refreshID: view.refreshID
        layout: view.layout
        files: view.files
        selectedPath: view.selectedPath
        comments: view.comments
        jump: view.jump
        availableWidth: list.width
        onVisibleFile: (path) => view.visibleFile(path)
        onOpenSource: (path) => view.openSource(path)
        onAddComment: (filePath, side, lineNumber, code, text) => view.addComment(filePath, side, lineNumber, code, text)
        onDeleteComment: (id) => view.deleteComment(id)
        onScrollToRow: (row) => {
            view.jumpRow = row
            scroller.stop()
            view.measuring = true
            const from = list.contentY
            list.positionViewAtIndex(row, ListView.Beginning)
            const to = list.contentY
            list.contentY = from
            view.measuring = false
            scroller.to = to
            scroller.start()
        }
    }

    NumberAnimation {
        id: scroller
        target: list
        property: "contentY"
        duration: ZudevMotion.basic.duration
        easing.type: Easing.BezierSpline
        easing.bezierCurve: ZudevMotion.basic.bezierCurve
        // Rows made on the way may have moved the section: it ends exactly at the top.
        onFinished: {
            view.measuring = true
            list.positionViewAtIndex(view.jumpRow, ListView.Beginning)
            view.measuring = false
            review.jumpEnded()
        }
    }

    ListView {
        id: list
        anchors.fill: parent
        clip: true
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.AutoFlickDirection
        contentWidth: review.contentWidth
        model: review
        activeFocusOnTab: true
        ScrollBar.vertical: ScrollBar {}
        ScrollBar.horizontal: ScrollBar {}
        // A jump's own scroll reports nothing: the file asked for stays marked, even one too
        // near the end to reach the top.
        onContentYChanged: if (!view.measuring && !scroller.running) review.followScroll(list)
        onMovementStarted: review.userScrolled()
        // The view may be gone by the next turn of the event loop (its loader switched away).
        onCountChanged: Qt.callLater(() => { if (review && list) review.followScroll(list) })
        Keys.onPressed: (event) => {
            if (event.matches(StandardKey.Copy) && review.copySelection())
                event.accepted = true
        }

        delegate: DelegateChooser {
            role: "kind"
            DelegateChoice { roleValue: "fileHeader"; ContinuousReviewHeader {} }
            DelegateChoice {
                roleValue: "hairline"
                Rectangle {
                    readonly property int hunkEntry: -1
                    width: Math.max(list.width, list.contentWidth)
                    height: 1
                    color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
                }
            }
            DelegateChoice {
                roleValue: "progress"
                Item {
                    readonly property int hunkEntry: -1
                    width: list.width
                    height: 55
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                    }
                }
            }
            DelegateChoice {
                roleValue: "text"
                TextEdit {
                    required property string display
                    readonly property int hunkEntry: -1
                    width: Math.max(list.width, implicitWidth)
                    padding: 12
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    text: display
                    font.family: "monospace"
                    font.pixelSize: 13
                    color: ZudevPalette.textPrimary
                }
            }
            DelegateChoice { roleValue: "line"; DiffLineRow {} }
            DelegateChoice { roleValue: "cells"; DiffCellsRow {} }
            DelegateChoice { roleValue: "omission"; DiffOmissionRow {} }
            DelegateChoice { roleValue: "heading"; DiffHeadingRow {} }
            DelegateChoice { roleValue: "columns"; DiffColumnsHeader {} }
        }
    }
}
