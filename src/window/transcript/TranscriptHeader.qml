import QtQuick
import QtQuick.Controls.Basic
import Zudev

// Above the rows: the loading or failure notice, then the control that pages in older messages.
Item {
    id: header

    required property ChatColumnState column

    implicitHeight: stack.implicitHeight + 14 + (stack.implicitHeight > 0 ? 9 : 0)

    Column {
        id: stack
        y: 14
        x: Math.round((header.width - width) / 2)
        width: header.column.contentWidth
        spacing: 9

        Rectangle {
            visible: header.column.loading
            width: loadingRow.implicitWidth + 28
            height: loadingRow.implicitHeight + 20
            radius: 12
            color: ZudevPalette.dark ? Qt.rgba(50 / 255, 50 / 255, 50 / 255, 1) : "white"
            Accessible.role: Accessible.StaticText
            Accessible.name: loadingText.text

            Row {
                id: loadingRow
                anchors.centerIn: parent
                spacing: 9
                BusyIndicator {
                    width: 16
                    height: 16
                    running: header.column.loading
                }
                Text {
                    id: loadingText
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Chargement de la conversation…")
                    font.pixelSize: 13
                    color: ZudevPalette.textSecondary
                }
            }
        }

        Text {
            visible: header.column.loadFailed && !header.column.loading
            leftPadding: 14
            rightPadding: 14
            topPadding: 10
            bottomPadding: 10
            text: qsTr("Impossible de charger les messages de ce chat.")
            font.pixelSize: 13
            color: ZudevPalette.textSecondary
        }

        Column {
            visible: header.column.hasOlderMessages
            width: parent.width
            spacing: 8

            Item {
                id: olderButton
                objectName: "olderMessages"
                width: parent.width
                height: Math.max(24, olderRow.implicitHeight)
                Accessible.role: Accessible.Button
                Accessible.name: olderText.text

                Row {
                    id: olderRow
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Text {
                        id: olderText
                        textFormat: Text.PlainText
                        text: header.column.olderMessagesText
                        font.pixelSize: 12
                        color: ZudevPalette.textTertiary
                    }
                    SymbolImage {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "chevron.right"
                        size: 10
                        font.weight: Font.Medium
                        color: ZudevPalette.textTertiary
                    }
                }

                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
                TapHandler {
                    onTapped: header.column.loadOlderMessages()
                }
            }

            Rectangle {
                width: parent.width
                height: 0.5
                color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.05)
            }
        }
    }
}
