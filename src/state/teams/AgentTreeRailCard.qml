import QtQuick
import Zudev

// The agent tree at a glance at the foot of the activity rail: the root's dot, up to three
// member dots (orange for as many agents as are working), the summary and the team's title.
// A click anywhere on it calls `open`.
Rectangle {
    id: card

    property QtObject model: null
    property string threadID
    readonly property bool dark: ZudevPalette.dark
    readonly property AgentTreeRailState railState: rail

    signal open()

    objectName: "agent-tree-rail-card"
    height: 90
    radius: 12
    color: dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    border.width: 1
    border.color: dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.05)
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Ouvrir Agent Tree")
    Accessible.onPressAction: card.open()

    AgentTreeRailState {
        id: rail
        model: card.model
        threadID: card.threadID
    }

    Column {
        x: 14
        width: parent.width - 28
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Row {
            width: parent.width
            spacing: 8
            SymbolImage {
                id: graphIcon
                anchors.verticalCenter: parent.verticalCenter
                symbol: "point.3.connected.trianglepath.dotted"
                size: 13
                color: ZudevPalette.textPrimary
            }
            Text {
                id: heading
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: qsTr("Agent Tree")
                font.pixelSize: 13
                font.weight: Font.Medium
                color: ZudevPalette.textPrimary
            }
            Item {
                width: Math.max(0, parent.width - graphIcon.width - heading.width - expand.width - 3 * parent.spacing)
                height: 1
            }
            SymbolImage {
                id: expand
                anchors.verticalCenter: parent.verticalCenter
                symbol: "arrow.up.left.and.arrow.down.right"
                size: 10
                color: ZudevPalette.textTertiary
            }
        }

        Item {
            width: parent.width
            height: 9
            Row {
                id: dots
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    objectName: "agent-rail-root-dot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 9
                    height: 9
                    radius: 4.5
                    color: rail.activeCount >= 1 ? "orange" : ZudevPalette.textTertiary
                }
                Rectangle {
                    visible: rail.memberDotCount > 0
                    anchors.verticalCenter: parent.verticalCenter
                    width: 25
                    height: 1
                    color: Qt.rgba(ZudevPalette.textTertiary.r, ZudevPalette.textTertiary.g, ZudevPalette.textTertiary.b, 0.3)
                }
                Repeater {
                    model: rail.memberDotCount
                    delegate: Row {
                        required property int index
                        anchors.verticalCenter: parent.verticalCenter
                        Rectangle {
                            objectName: "agent-rail-member-dot"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 7
                            height: 7
                            radius: 3.5
                            color: index < rail.activeCount ? "orange" : ZudevPalette.textTertiary
                        }
                        Rectangle {
                            visible: index < rail.memberDotCount - 1
                            anchors.verticalCenter: parent.verticalCenter
                            width: 17
                            height: 1
                            color: Qt.rgba(ZudevPalette.textTertiary.r, ZudevPalette.textTertiary.g, ZudevPalette.textTertiary.b, 0.3)
                        }
                    }
                }
            }
            Text {
                objectName: "agent-rail-summary"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, parent.width - dots.width - 8)
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
                text: rail.summary
                font.pixelSize: 10
                color: ZudevPalette.textSecondary
            }
        }

        Text {
            objectName: "agent-rail-title"
            width: parent.width
            elide: Text.ElideRight
            maximumLineCount: 1
            textFormat: Text.PlainText
            text: rail.hasTeam ? rail.title : qsTr(rail.title)
            font.pixelSize: 11
            color: ZudevPalette.textSecondary
        }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: card.open() }
}
