import QtQuick
import Zudev

// "feature → main" in a pill at the leading edge; the base opens a menu of the other bases.
Item {
    id: bar

    required property CodePaneState pane
    readonly property bool dark: ZudevPalette.dark

    implicitHeight: 8 + 32 + 8

    Rectangle {
        id: pill
        x: 14
        y: 8
        height: 32
        width: Math.min(content.implicitWidth + 24, bar.width - 28)
        radius: height / 2
        color: bar.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 1
        border.color: bar.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)

        Row {
            id: content
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, Math.max(40, (bar.width - 28 - 24 - 40) / 2))
                text: bar.pane.branchName
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: 13
                font.weight: Font.Medium
                color: ZudevPalette.textSecondary
            }

            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "arrow.right"
                size: 10
                font.weight: Font.Medium
                color: ZudevPalette.textSecondary
            }

            RavevMenuButton {
                objectName: "branchBaseMenu"
                anchors.verticalCenter: parent.verticalCenter
                width: baseLabel.implicitWidth
                height: 32
                items: bar.pane.branchBaseItems.map((row) => Object.assign({}, row, {
                    symbol: "",
                    action: () => bar.pane.chooseBranchBase(row.id)
                }))
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: bar.pane.branchBase

                Row {
                    id: baseLabel
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, Math.max(40, (bar.width - 28 - 24 - 40) / 2))
                        text: bar.pane.branchBase
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: ZudevPalette.textSecondary
                    }

                    SymbolImage {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "chevron.down"
                        size: 9
                        font.weight: Font.DemiBold
                        color: ZudevPalette.textSecondary
                    }
                }
            }
        }
    }
}
