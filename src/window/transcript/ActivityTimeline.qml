import QtQuick
import Zudev

// One turn's activity: reading text for what the agent said or thought, a row per action, and a
// group row per run of actions that opens on a short scrolling list. Give it `events` (a live or
// interrupted turn) or one `item` (a finished turn's row).
Item {
    id: root

    property var events
    property var item
    property bool live: false
    property real fontSize: 14

    objectName: "activity-timeline"
    implicitHeight: timelineState.isEmpty ? 0 : stack.implicitHeight
    visible: !timelineState.isEmpty

    ActivityTimelineState {
        id: timelineState
        events: root.events
        item: root.item
        live: root.live
        appLanguage: ZudevApp.appLanguage
    }

    Column {
        id: stack
        width: parent.width
        spacing: 0

        Row {
            visible: root.live
            height: visible ? 32 : 0
            x: 3
            spacing: 8

            SymbolImage {
                width: 15
                anchors.verticalCenter: parent.verticalCenter
                symbol: "clock.arrow.circlepath"
                size: 12
                color: ZudevPalette.textTertiary
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: timelineState.headerText
                font.pixelSize: 12
                color: ZudevPalette.textTertiary
            }
        }

        Column {
            width: parent.width - 5
            spacing: timelineState.count === 1 ? 0 : 3

            Repeater {
                model: timelineState

                ActivityTimelineRow {
                    width: parent.width
                    timeline: timelineState
                    fontSize: root.fontSize
                }
            }
        }
    }
}
