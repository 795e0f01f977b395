import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The "Agents" tab: how much of the projects' AGENTS.md files the agents read.
Flickable {
    id: page

    contentHeight: column.height + 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    AgentGuidanceState { id: guidance }

    Column {
        id: column
        width: page.width
        spacing: 22

        Column {
            spacing: 6

            Text {
                text: qsTr("Agents")
                font.pixelSize: 24
                font.weight: Font.DemiBold
                color: ZudevPalette.textPrimary
            }

            Text {
                text: qsTr("Instructions de projet pour Ravev, Claude et OpenRouter.")
                font.pixelSize: 12
                color: ZudevPalette.textSecondary
            }
        }

        SettingsCard {
            width: Math.min(620, column.width)
            padding: 18
            spacing: 15

            Item {
                width: parent.width
                height: 18

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Lecture de AGENTS.md")
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: ZudevPalette.textPrimary
                }

                Text {
                    objectName: "guidanceValue"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: guidance.valueText
                    font.family: "monospace"
                    font.pixelSize: 12
                    color: ZudevPalette.textPrimary
                }
            }

            Slider {
                objectName: "guidanceSlider"
                width: parent.width
                from: 0
                to: 1
                stepSize: 0.05
                snapMode: Slider.SnapAlways
                value: guidance.level
                onMoved: guidance.level = value
                Accessible.name: qsTr("Degré de lecture de AGENTS.md")
                Accessible.description: guidance.valueText
            }

            Item {
                width: parent.width
                height: 14

                Text { text: qsTr("0 · désactivé"); font.pixelSize: 10; color: ZudevPalette.textSecondary }

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("0,5 · standard Ravev")
                    font.pixelSize: 10
                    color: ZudevPalette.textSecondary
                }

                Text {
                    anchors.right: parent.right
                    text: qsTr("1 · approfondi")
                    font.pixelSize: 10
                    color: ZudevPalette.textSecondary
                }
            }

            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: qsTr("À 0,5, l’agent lit jusqu’à 32 Kio d’instructions, comme Ravev. Le curseur règle la quantité lue, pas la priorité des consignes : les règles applicables restent à respecter. Les fichiers proches du dossier de travail priment sur ceux de la racine.")
                font.pixelSize: 11
                color: ZudevPalette.textSecondary
            }
        }
    }
}
