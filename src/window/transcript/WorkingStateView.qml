import QtQuick
import Zudev

// The live row of a running turn: how long it has run and what it did so far, its timeline (or
// its status before the first step), and the streamed reply that the timeline does not hold.
Item {
    id: view

    required property ChatColumnState column
    // The list the row scrolls in: the streamed answer gives views only to its blocks in view.
    property Item viewport: null
    readonly property alias working: working
    readonly property real fontSize: column.contentView ? column.contentView.fontSize : 14

    implicitHeight: working.display ? stack.implicitHeight : progress.visible ? progress.implicitHeight : 0

    WorkingState {
        id: working
        display: view.column.generatingImage ? null : view.column.liveDisplay
        appLanguage: ZudevApp.appLanguage
        onUpdate: view.column.liveDisplayUpdated()
    }

    Column {
        id: stack
        visible: working.display !== null
        width: parent.width
        spacing: 12

        Text {
            objectName: "running-line"
            width: parent.width
            textFormat: Text.PlainText
            text: working.runningLine
            font.pixelSize: 12
            color: ZudevPalette.textTertiary
        }

        Rectangle {
            width: parent.width
            height: 0.5
            color: ZudevPalette.overlay(0.08)
        }

        Row {
            visible: working.activityMode !== "timeline"
            width: parent.width
            spacing: 6

            SymbolImage {
                symbol: working.activityMode === "final" ? "clock.arrow.circlepath" : "sparkle"
                size: 12
                color: ZudevPalette.textTertiary
            }

            Text {
                objectName: "live-status"
                width: parent.width - 20
                text: working.activityMode === "final" ? working.activityLabel : working.status
                textFormat: Text.PlainText
                font.pixelSize: 12
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: ZudevPalette.textTertiary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        ActivityTimeline {
            visible: working.activityMode === "timeline"
            width: parent.width
            events: working.timelineEvents
            live: true
            fontSize: view.fontSize
        }

        AssistantMessageBody {
            objectName: "streamed-text"
            visible: working.hasRemainder
            width: parent.width - 24
            // Read piece by piece: a bound copy of the whole text would make every batch copy it.
            stream: working
            streaming: true
            fontSize: view.fontSize
            mediaDirectory: view.column.mediaDirectory
            localMediaEnabled: view.column.localMediaEnabled
            viewport: view.viewport
            followsEnd: view.column.contentView ? view.column.contentView.followsTranscriptBottom : false
        }
    }

    // An image turn has no timeline: its own progress stands in the live row.
    ImageGenerationProgressView {
        id: progress
        width: view.width
        visible: view.column.busy && view.column.generatingImage
    }
}
