import QtQuick
import Zudev

// The top of the change rail: the goal's schedule, the project and its menu, and the summary
// button that opens the last turn's changes.
Column {
    id: summary

    required property ChangeRailState rail
    signal open(string path, string mode)

    Column {
        width: parent.width
        visible: summary.rail.schedule.shown
        spacing: 9

        RailHeading { width: parent.width; text: "Planifié" }

        Item {
            width: parent.width
            height: 28

            SymbolImage {
                width: 20
                anchors.verticalCenter: parent.verticalCenter
                symbol: "clock.arrow.circlepath"
                size: 15
                color: ZudevPalette.textSecondary
            }
            Text {
                id: goalText
                x: 30
                width: Math.min(implicitWidth, parent.width - 30 - cadence.implicitWidth - 10)
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: summary.rail.schedule.text || ""
                font.pixelSize: 13
                color: ZudevPalette.textPrimary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                id: cadence
                x: goalText.x + goalText.width + 10
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: summary.rail.schedule.cadence || ""
                font.pixelSize: 13
                color: ZudevPalette.textSecondary
            }
            ToolTipArea { text: summary.rail.schedule.toolTip || "" }
        }

        RailDivider {}
    }

    Item {
        width: parent.width
        height: 30

        Text {
            width: parent.width - 32
            height: 22
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
            text: summary.rail.header.projectName
            font.pixelSize: 13
            font.weight: Font.Medium
            color: ZudevPalette.dark ? Qt.rgba(153 / 255, 153 / 255, 153 / 255, 1) : ZudevPalette.textSecondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        RavevMenuButton {
            objectName: "changeRailProjectMenu"
            anchors.right: parent.right
            y: 0
            width: 24
            height: 22
            items: summary.rail.header.menuRows.map((row, index) => Object.assign({}, row, {
                action: () => summary.rail.chooseMenuItem(index)
            }))
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTr("Options du projet")

            SymbolImage {
                width: 24
                height: 22
                symbol: "ellipsis"
                size: 13
                font.weight: Font.Medium
                color: ZudevPalette.textTertiary
            }
        }
    }

    Item {
        objectName: "changeRailSummary"
        width: parent.width
        height: 32

        RailHoverHighlight {
            accessibleName: qsTr("Ouvrir les modifications")
            onClicked: summary.open("", "changes")
        }

        SymbolImage {
            width: 19
            anchors.verticalCenter: parent.verticalCenter
            symbol: "plus.app"
            size: 14
            color: ZudevPalette.textSecondary
        }
        Text {
            x: 30
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Modifications")
            font.pixelSize: 13
            font.weight: Font.Light
            font.letterSpacing: 0.2
            color: ZudevPalette.dark ? Qt.rgba(212 / 255, 212 / 255, 212 / 255, 1) : ZudevPalette.textSecondary
        }
        Item {
            objectName: "changeRailCounts"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: counts.implicitWidth
            height: counts.implicitHeight
            visible: summary.rail.summary.countsShown

            Row {
                id: counts
                spacing: 5

                Text {
                    textFormat: Text.PlainText
                    text: summary.rail.summary.additions || ""
                    font.pixelSize: 13
                    font.family: "monospace"
                    color: ZudevPalette.changeCountAddition(ZudevPalette.dark)
                }
                Text {
                    textFormat: Text.PlainText
                    text: summary.rail.summary.deletions || ""
                    font.pixelSize: 13
                    font.family: "monospace"
                    color: ZudevPalette.changeCountDeletion(ZudevPalette.dark)
                }
            }
            ToolTipArea { text: summary.rail.summary.toolTip || "" }
        }
    }
}
