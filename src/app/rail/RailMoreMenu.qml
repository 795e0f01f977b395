import QtQuick
import Zudev

// The rail's more menu: new chat, search, settings. A row closes the menu, then acts.
Rectangle {
    id: menu

    required property PrimaryNavigationRailState rail
    readonly property bool dark: ZudevPalette.dark

    implicitWidth: 188
    implicitHeight: column.implicitHeight + 12
    radius: 12
    color: dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    border.width: 0.7
    border.color: ZudevPalette.overlay(dark ? 0.16 : 0.12)
    Accessible.role: Accessible.PopupMenu

    Column {
        id: column
        x: 6
        y: 6
        width: menu.width - 12
        spacing: 2

        Repeater {
            model: menu.rail.moreRows

            Item {
                id: row
                required property var modelData

                width: column.width
                height: 32
                Accessible.role: Accessible.MenuItem
                Accessible.name: modelData.title
                Accessible.onPressAction: menu.rail.chooseMore(row.modelData.action)

                Row {
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8

                    SymbolImage {
                        width: 16
                        symbol: row.modelData.symbol
                        size: 12
                        color: ZudevPalette.textPrimary
                    }

                    Text {
                        textFormat: Text.PlainText
                        text: row.modelData.title
                        font.pixelSize: 12
                        color: ZudevPalette.textPrimary
                    }
                }

                PointerCursor {}

                TapHandler {
                    onTapped: menu.rail.chooseMore(row.modelData.action)
                }
            }
        }
    }
}
