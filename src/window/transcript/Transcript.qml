import QtQuick
import QtQuick.Controls.Basic
import Qt.labs.qmlmodels
import Zudev

// The scrolling transcript of one chat. It follows its bottom while the user has not scrolled
// away: wheel, scroll bar and navigation keys count as the user's own scrolling.
ListView {
    id: list

    required property ChatColumnState column
    readonly property alias observer: observer
    property real lastHeight: 0
    property real lastContentHeight: 0
    // Where a row's view starts: rows are centred at the content width.
    readonly property real rowX: Math.round((width - column.contentWidth) / 2)

    objectName: "transcript"
    clip: true
    model: column.rows
    spacing: 9
    reuseItems: true
    // Rows are made ahead of the viewport, so that scrolling finds them ready; not before the
    // first rows of a chat that opens are on screen.
    cacheBuffer: observer.opening ? 0 : 1800
    interactive: false
    boundsBehavior: Flickable.StopAtBounds
    activeFocusOnTab: true

    header: TranscriptHeader {
        width: list.width
        column: list.column
    }

    footer: Column {
        width: list.width
        topPadding: 9
        bottomPadding: 5

        // Made while it shows: a chat seldom ends on an unanswered message.
        Loader {
            x: Math.round((list.width - width) / 2)
            width: list.column.contentWidth
            active: list.column.showsRecoveryBanner
            visible: active
            sourceComponent: RecoveryBanner {
                column: list.column
            }
        }

        Item {
            objectName: "transcript-bottom"
            width: parent.width
            height: 1
        }
    }

    // Each row is the view of its kind itself, centred at the content width, named by its row id.
    delegate: DelegateChooser {
        role: "kind"

        DelegateChoice {
            roleValue: "date"
            TranscriptDateDivider {
                objectName: model.rowID
                x: list.rowX
                width: list.column.contentWidth
                date: model.date
                showsLine: model.showsLine
            }
        }

        DelegateChoice {
            roleValue: "message"
            EditableMessageRow {
                id: messageRow
                required property string rowID
                objectName: rowID
                x: list.rowX
                width: list.column.contentWidth
                column: list.column

                MessageView {
                    width: parent.width
                    column: list.column
                    messageID: messageRow.messageID
                    role: messageRow.role
                    text: messageRow.text
                    viewport: list
                }
            }
        }

        DelegateChoice {
            roleValue: "liveActivity"
            delegate: turnActivity
        }

        DelegateChoice {
            roleValue: "activityHeader"
            delegate: turnActivity
        }

        DelegateChoice {
            roleValue: "activityItem"
            // The timeline keeps its own name.
            Item {
                required property string rowID
                required property var item
                objectName: rowID
                x: list.rowX
                width: list.column.contentWidth
                implicitHeight: timeline.implicitHeight

                ActivityTimeline {
                    id: timeline
                    width: parent.width
                    item: parent.item
                    fontSize: list.column.contentView ? list.column.contentView.fontSize : 14
                }
            }
        }

        DelegateChoice {
            roleValue: "changes"
            // The card keeps its own name.
            Item {
                required property string rowID
                required property var changes
                objectName: rowID
                x: list.rowX
                width: list.column.contentWidth
                implicitHeight: card.implicitHeight

                TurnSummaryCard {
                    id: card
                    width: parent.width
                    column: list.column
                    changes: parent.changes
                }
            }
        }
    }

    // A turn's live row, which becomes the turn's record in place once the turn ends.
    Component {
        id: turnActivity

        Loader {
            id: activityRow
            required property string rowID
            required property string kind
            required property string messageID
            required property var changes
            objectName: rowID
            x: list.rowX
            width: list.column.contentWidth
            sourceComponent: kind === "liveActivity" ? liveView : headerView

            Component {
                id: liveView
                WorkingStateView {
                    column: list.column
                    viewport: list
                }
            }

            Component {
                id: headerView
                PostRunActivityDisclosure {
                    changes: activityRow.changes
                    expanded: list.column.expandedTurns.indexOf(activityRow.messageID) >= 0
                    onToggled: list.column.toggleActivity(activityRow.messageID)
                }
            }
        }
    }

    onHeightChanged: {
        column.viewportHeightChanged(lastHeight, height)
        lastHeight = height
    }
    onContentHeightChanged: {
        column.contentHeightChanged(lastContentHeight, contentHeight)
        lastContentHeight = contentHeight
        // Until a chat's first rows are drawn its bottom is kept at once: the rows measured while
        // that frame is laid out would otherwise show it short of the newest row's end.
        if (observer.opening && count > 0 && !atYEnd && column.contentView && column.contentView.followsTranscriptBottom)
            positionViewAtEnd()
    }

    function scrollBy(delta) {
        const bottom = originY + Math.max(0, contentHeight - height)
        contentY = Math.max(originY, Math.min(bottom, contentY + delta))
    }

    TranscriptScrollPositionObserver {
        id: observer
        list: list
        bottomRequestID: list.column.bottomRequestID
        onBottomChange: (atBottom) => list.column.setFollowsBottom(atBottom)
    }

    Connections {
        target: list.column
        function onScrollToRow(row) { list.positionViewAtIndex(row, ListView.Beginning) }
        function onScrollToEnd() { list.positionViewAtEnd() }
    }

    WheelHandler {
        onWheel: (event) => {
            const delta = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 2
            if (delta === 0) return
            observer.userInput()
            list.scrollBy(-delta)
        }
    }

    TapHandler {
        gesturePolicy: TapHandler.DragThreshold
        onTapped: list.forceActiveFocus()
    }

    Keys.onPressed: (event) => {
        const page = Math.max(40, list.height - 40)
        let delta = 0
        switch (event.key) {
        case Qt.Key_PageDown: delta = page; break
        case Qt.Key_PageUp: delta = -page; break
        case Qt.Key_Space: delta = event.modifiers & Qt.ShiftModifier ? -page : page; break
        case Qt.Key_Down: delta = 40; break
        case Qt.Key_Up: delta = -40; break
        case Qt.Key_Home: delta = -Infinity; break
        case Qt.Key_End: delta = Infinity; break
        default: return
        }
        observer.userInput()
        if (delta === Infinity) list.positionViewAtEnd()
        else if (delta === -Infinity) list.positionViewAtBeginning()
        else list.scrollBy(delta)
        event.accepted = true
    }

    // Not attached: an attached bar writes its position back into the list whenever its size
    // changes, and the list's estimated height of rows of very different heights can shrink for a
    // moment, which sent the transcript to its top by itself. This bar moves the list only under
    // the user's hand.
    ScrollBar {
        id: bar
        objectName: "transcriptScrollBar"
        parent: list
        x: list.width - width
        height: list.height
        orientation: Qt.Vertical
        policy: ScrollBar.AsNeeded
        size: list.visibleArea.heightRatio
        // Under the user's hand the bar leads and the list follows.
        Binding on position {
            value: list.visibleArea.yPosition
            when: !bar.pressed
            restoreMode: Binding.RestoreNone
        }
        onPressedChanged: if (pressed) observer.userInput()
        onPositionChanged: {
            if (!pressed) return
            observer.userInput()
            list.contentY = list.originY + position * list.contentHeight
        }
    }
}
