import QtQuick
import Zudev

// One row of the transcript, drawn by the view of its kind, centred at the content width.
Item {
    id: row

    required property ChatColumnState column
    required property string kind
    required property string rowID
    required property string messageID
    required property string role
    required property string text
    required property real date
    required property bool showsLine
    required property var changes
    required property var item

    objectName: rowID
    height: loader.implicitHeight

    Loader {
        id: loader
        x: Math.round((row.width - width) / 2)
        width: row.column.contentWidth
        sourceComponent: {
            switch (row.kind) {
            case "date": return dateView
            case "message": return messageView
            case "liveActivity": return liveView
            case "activityHeader": return headerView
            case "activityItem": return itemView
            case "changes": return changesView
            }
            return null
        }
    }

    Component {
        id: dateView
        TranscriptDateDivider {
            date: row.date
            showsLine: row.showsLine
        }
    }

    Component {
        id: messageView
        EditableMessageRow {
            column: row.column
            messageID: row.messageID
            role: row.role
            text: row.text
            date: row.date

            MessageView {
                width: parent.width
                column: row.column
                messageID: row.messageID
                role: row.role
                text: row.text
                viewport: row.ListView.view
            }
        }
    }

    Component {
        id: liveView
        WorkingStateView {
            column: row.column
            viewport: row.ListView.view
        }
    }

    Component {
        id: headerView
        PostRunActivityDisclosure {
            changes: row.changes
            expanded: row.column.expandedTurns.indexOf(row.messageID) >= 0
            onToggled: row.column.toggleActivity(row.messageID)
        }
    }

    Component {
        id: itemView
        ActivityTimeline {
            item: row.item
            fontSize: row.column.contentView ? row.column.contentView.fontSize : 14
        }
    }

    Component {
        id: changesView
        TurnSummaryCard {
            column: row.column
            changes: row.changes
        }
    }
}
