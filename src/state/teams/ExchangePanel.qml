import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The team's latest calls, newest last, in a floating card; every text in it can be selected.
Item {
    id: panel

    required property AgentTreeState tree
    readonly property bool dark: ZudevPalette.dark
    readonly property color hairline: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
    readonly property color cardSurface: dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"

    objectName: "exchange-panel"
    width: 320
    height: tree.exchangePanelHeight

    PanelShadowFrame {
        target: card
        radius: 12
        offsetY: 4
        cornerRadius: 12
        color: Qt.rgba(0, 0, 0, 0.18)
    }

    Rectangle {
        id: card
        anchors.fill: parent
        radius: 12
        color: panel.cardSurface
        border.width: 1
        border.color: panel.hairline
        clip: true

        MouseArea { anchors.fill: parent; onWheel: (wheel) => wheel.accepted = true }

        Item {
            id: titleRow
            width: parent.width
            height: title.implicitHeight + 28
            Text {
                id: title
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: qsTr("Échanges de l’équipe")
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: ZudevPalette.textPrimary
            }
            // A plain glyph button, inside the row's 14 points like the title.
            TitleBarButton {
                objectName: "exchange-panel-close"
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                radius: 0
                symbol: "xmark"
                symbolSize: 12
                help: qsTr("Fermer les échanges")
                onClicked: panel.tree.closeExchanges()
            }
        }

        Rectangle {
            id: divider
            y: titleRow.height
            width: parent.width
            height: 1
            color: panel.hairline
        }

        ListView {
            id: list
            objectName: "exchange-list"
            y: divider.y + 1
            width: parent.width
            height: parent.height - y
            clip: true
            topMargin: 10
            bottomMargin: 10
            spacing: 8
            model: panel.tree.exchangeRows
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            header: Text {
                x: 10
                width: list.width - 20
                visible: list.count === 0
                height: visible ? implicitHeight : 0
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
                text: qsTr("Aucun échange pour l’instant.")
                font.pixelSize: 11
                color: ZudevPalette.textSecondary
            }

            delegate: Rectangle {
                id: row
                required property var modelData
                objectName: "exchange-row-" + modelData.id
                x: 10
                width: list.width - 20
                height: rowColumn.implicitHeight + 22
                radius: 12
                color: panel.cardSurface

                Column {
                    id: rowColumn
                    x: 11
                    y: 11
                    width: parent.width - 22
                    spacing: 6

                    Row {
                        width: parent.width
                        spacing: 6
                        SelectableText {
                            id: sender
                            text: row.modelData.sender
                            font.weight: Font.Medium
                            color: ZudevPalette.textPrimary
                        }
                        SymbolImage {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "arrow.right"
                            size: 11
                            color: ZudevPalette.textPrimary
                        }
                        SelectableText {
                            id: receiver
                            text: row.modelData.receiver
                            font.weight: Font.Medium
                            color: ZudevPalette.textPrimary
                        }
                        Item {
                            width: Math.max(4, parent.width - sender.width - receiver.width - status.width - 11 - 4 * parent.spacing)
                            height: 1
                        }
                        SelectableText {
                            id: status
                            text: row.modelData.status
                            color: ZudevPalette.textSecondary
                        }
                    }
                    SelectableText {
                        objectName: "exchange-prompt"
                        width: parent.width
                        wrapMode: TextEdit.Wrap
                        maximumLines: 3
                        text: row.modelData.prompt
                        color: ZudevPalette.textSecondary
                    }
                    SelectableText {
                        width: parent.width
                        visible: row.modelData.result !== ""
                        wrapMode: TextEdit.Wrap
                        maximumLines: 4
                        text: row.modelData.result
                        color: ZudevPalette.textPrimary
                    }
                }
            }
        }
    }
}
