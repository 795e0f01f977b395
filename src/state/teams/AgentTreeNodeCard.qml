import QtQuick
import Zudev

// One agent on the surface: its name, role and state, 184 × 86 points scaled about its centre
// by the caller. A click opens its dialog; a drag from it pans the surface (the surface's
// handler takes it past 4 points).
Rectangle {
    id: card

    required property var node
    required property AgentTreeState tree
    readonly property bool hovered: tree.hoveredNodeID === node.id
    readonly property bool dark: ZudevPalette.dark

    objectName: "agent-node-" + node.id
    width: 184
    height: 86
    radius: 12
    color: dark ? (hovered ? Qt.rgba(50 / 255, 50 / 255, 50 / 255, 1) : Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1)) : "white"
    border.width: 1
    border.color: dark ? Qt.rgba(1, 1, 1, hovered ? 0.16 : 0.08)
                       : Qt.rgba(26 / 255, 28 / 255, 31 / 255, hovered ? 0.12 : 0.08)
    Accessible.role: Accessible.Button
    // The language is read for its change to rename the card (a compiled binding drops a read
    // whose value it does not use).
    Accessible.name: ZudevApp.language ? ZudevApp.format("%@, %@, %@. Ouvrir le chat", [node.name, node.role, node.state]) : ""
    Accessible.onPressAction: tree.selectNode(node.id)

    Column {
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 7

        Row {
            width: parent.width
            spacing: 7
            SymbolImage {
                id: personIcon
                anchors.verticalCenter: parent.verticalCenter
                symbol: card.node.depth === 0 ? "person.crop.circle" : "person"
                size: 14
                color: ZudevPalette.textSecondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - personIcon.width - bubble.width - 2 * parent.spacing
                textFormat: Text.PlainText
                text: card.node.name
                font.pixelSize: 12
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
                color: ZudevPalette.textPrimary
            }
            SymbolImage {
                id: bubble
                anchors.verticalCenter: parent.verticalCenter
                symbol: "bubble.left"
                size: 10
                color: ZudevPalette.textTertiary
            }
        }

        Text {
            width: parent.width
            textFormat: Text.PlainText
            text: card.node.role
            font.pixelSize: 10
            elide: Text.ElideRight
            maximumLineCount: 1
            color: ZudevPalette.textSecondary
        }

        Row {
            spacing: 5
            Rectangle {
                objectName: "agent-node-dot"
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: card.node.dot === "failed" ? "red"
                     : card.node.dot === "running" ? "orange"
                     : card.node.dot === "done" ? ZudevPalette.textTertiary : "green"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: card.node.state
                font.pixelSize: 10
                color: ZudevPalette.textSecondary
            }
        }
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
        onHoveredChanged: {
            if (hovered) card.tree.hoveredNodeID = card.node.id
            else if (card.tree.hoveredNodeID === card.node.id) card.tree.hoveredNodeID = ""
        }
    }

    TapHandler {
        onTapped: card.tree.selectNode(card.node.id)
    }
}
