import QtQuick
import Zudev

// "Sous-agents": up to four badges and the count summary; a click shows one row per sub-agent.
Column {
    id: section

    required property ChangeRailState rail

    spacing: 9

    RailHeading { width: parent.width; text: "Sous-agents" }

    Item {
        objectName: "changeRailSubagentsHeader"
        width: parent.width
        height: 27

        RailHoverHighlight {
            accessibleName: section.rail.subagents.accessibleName || ""
            accessibleDescription: section.rail.subagents.accessibleValue || ""
            onClicked: section.rail.subagentsExpanded = !section.rail.subagentsExpanded
        }

        Row {
            id: cluster
            anchors.verticalCenter: parent.verticalCenter
            spacing: -5

            Repeater {
                model: section.rail.subagents.badges
                SubagentBadge {
                    required property var modelData
                    symbol: modelData.symbol
                    tint: modelData.color
                    Accessible.name: modelData.name
                }
            }
        }
        Text {
            x: cluster.width + 8
            width: parent.width - x - 20
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: section.rail.subagents.summary || ""
            font.pixelSize: 13
            color: ZudevPalette.textSecondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        SymbolImage {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            symbol: section.rail.subagentsExpanded ? "chevron.up" : "chevron.down"
            size: 9
            color: ZudevPalette.textSecondary
        }
    }

    Column {
        width: parent.width
        clip: true

        Repeater {
            model: section.rail.subagents.rows

            Item {
                objectName: "changeRailSubagentRow"
                required property var modelData
                width: section.width
                height: 25

                SubagentBadge {
                    x: 1
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: parent.modelData.symbol
                    tint: parent.modelData.color
                }
                Text {
                    x: 30
                    width: parent.width - x - stateLabel.implicitWidth - 10
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: parent.modelData.name
                    font.pixelSize: 12
                    color: ZudevPalette.textSecondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    id: stateLabel
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: parent.modelData.stateText
                    font.pixelSize: 12
                    color: ZudevPalette.textTertiary
                }
            }
        }
    }
}
