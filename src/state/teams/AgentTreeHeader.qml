import QtQuick
import Zudev

// The bar over the agent tree: the team's title and rationale (fixed words without a team),
// the exchanges toggle and the number of agents.
Rectangle {
    id: header

    required property AgentTreeState tree
    readonly property bool dark: ZudevPalette.dark

    objectName: "agent-tree-header"
    height: 68
    color: dark ? Qt.rgba(34 / 255, 34 / 255, 34 / 255, 1) : Qt.rgba(249 / 255, 249 / 255, 249 / 255, 1)

    // The bar is not part of the surface: no drag starts here.
    MouseArea { anchors.fill: parent }

    Column {
        objectName: "agent-tree-titles"
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        // 12 on either side of a spacer of at least 4 before the toggles.
        width: parent.width - 40 - (toggles.visible ? toggles.width + 28 : 0)
        spacing: 3
        Text {
            objectName: "agent-tree-title"
            width: parent.width
            textFormat: Text.PlainText
            text: header.tree.headerTitle
            font.pixelSize: 17
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
            color: ZudevPalette.textPrimary
        }
        Text {
            objectName: "agent-tree-subtitle"
            width: parent.width
            textFormat: Text.PlainText
            text: header.tree.headerSubtitle
            font.pixelSize: 11
            elide: Text.ElideRight
            maximumLineCount: 1
            color: ZudevPalette.textSecondary
        }
    }

    Row {
        id: toggles
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        visible: header.tree.hasTeam

        Rectangle {
            id: exchangesButton
            objectName: "agent-tree-exchanges"
            anchors.verticalCenter: parent.verticalCenter
            width: exchangesLabel.implicitWidth + 20
            height: exchangesLabel.implicitHeight + 14
            radius: 8
            color: header.tree.showsExchanges ? (header.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.1))
                                              : "transparent"
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Échanges")
            Accessible.onPressAction: header.tree.toggleExchanges()

            Row {
                id: exchangesLabel
                anchors.centerIn: parent
                spacing: 5
                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "bubble.left.and.bubble.right"
                    size: 11
                    color: ZudevPalette.textPrimary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: qsTr("Échanges")
                    font.pixelSize: 11
                    color: ZudevPalette.textPrimary
                }
            }
            MouseArea {
                id: exchangesArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: header.tree.toggleExchanges()
            }
            ToolTipText {
                shown: exchangesArea.containsMouse
                text: ZudevApp.language, ZudevApp.format("Voir les %lld échanges de l’équipe", [header.tree.callCount])
            }
        }

        Text {
            objectName: "agent-tree-count"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: ZudevApp.language, ZudevApp.format("%lld agents", [header.tree.agentCount])
            font.pixelSize: 11
            color: ZudevPalette.textTertiary
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: header.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
    }
}
