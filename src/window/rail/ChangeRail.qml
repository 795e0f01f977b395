import QtQuick
import Zudev

// The change rail: the card at the top of the activity rail that sums up the selected chat (the
// goal's next run, the project, the last turn's changes and outputs, its sub-agents, its sources
// and window captures). As tall as its content up to compactMaxHeight, then it scrolls.
Item {
    id: card

    property QtObject model: null
    property string threadID
    // ≤ 0: the container decides the height.
    property real compactMaxHeight: 0
    readonly property alias rail: railState

    // The code pane on `mode` ("changes", "projectFiles"), at `path` when it is not empty.
    signal open(string path, string mode)
    // The window's panel that attaches files to the message being written.
    signal addSource()

    implicitHeight: railState.cardHeight >= 0 ? railState.cardHeight : 0
    height: implicitHeight

    Behavior on height {
        enabled: railState.heightAnimated
        NumberAnimation {
            duration: ZudevMotion.panel.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: ZudevMotion.panel.bezierCurve
        }
    }

    ChangeRailState {
        id: railState
        model: card.model
        threadID: card.threadID
        compactMaxHeight: card.compactMaxHeight
    }

    Component.onCompleted: railState.appeared()
    Component.onDestruction: railState.disappeared()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 1
        border.color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.05)
    }

    Flickable {
        id: scroller
        objectName: "changeRailScroller"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: content.height
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height

        Column {
            id: content
            x: 20
            width: card.width - 40
            topPadding: 12.5
            bottomPadding: 15
            onHeightChanged: railState.contentHeightReported(height)
            Component.onCompleted: railState.contentHeightReported(height)

            ChangeRailSummary {
                width: parent.width
                rail: railState
                onOpen: (path, mode) => card.open(path, mode)
            }

            RailDivider {}

            ChangeRailOutputs {
                width: parent.width
                rail: railState
                onOpen: (path, mode) => card.open(path, mode)
            }

            // The two sections below are made while they show: most chats have neither
            // sub-agents nor sources.
            RailDivider { visible: railState.subagents.shown }

            Loader {
                width: parent.width
                active: railState.subagents.shown
                visible: active
                sourceComponent: ChangeRailSubagents {
                    rail: railState
                }
            }

            RailDivider { visible: railState.sources.shown }

            Loader {
                width: parent.width
                active: railState.sources.shown
                visible: active
                sourceComponent: ChangeRailSources {
                    rail: railState
                    onAddSource: card.addSource()
                }
            }
        }
    }
}
