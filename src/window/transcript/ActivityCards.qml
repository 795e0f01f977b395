import QtQuick
import Zudev

// The selected chat's two activity cards, 10 apart: its change rail and its agent tree.
Column {
    id: cards

    required property ContentViewState view
    property real cardWidth: 300
    property real compactMaxHeight: 220
    // Called before the agent tree opens (the floating rail closes itself first).
    property var beforeAgentTree: null

    spacing: 10

    // The change rail: as tall as its content up to compactMaxHeight.
    ChangeRail {
        objectName: "changeRail"
        width: cards.cardWidth
        model: cards.view.model
        threadID: cards.view.selectedThreadID
        compactMaxHeight: cards.compactMaxHeight
        onOpen: (path, mode) => cards.view.openCodePanel(path, mode, false)
        onAddSource: cards.view.openAttachmentPanel()
    }

    // The agent tree card: a click opens the code pane on the agent tree.
    AgentTreeRailCard {
        width: cards.cardWidth
        model: cards.view.model
        threadID: cards.view.selectedThreadID
        onOpen: {
            if (cards.beforeAgentTree) cards.beforeAgentTree()
            cards.view.openCodePanel("", "agentTree", false)
        }
    }
}
