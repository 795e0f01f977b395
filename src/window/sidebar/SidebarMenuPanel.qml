import QtQuick
import Zudev

// The panel of a sidebar popup: its entries ({title, symbol, action}) and dividers
// ({divider: true}) in a column 2 apart, on the popup background.
Rectangle {
    id: panel

    property var entries: []
    property real padding: 7
    property real dividerPadding: 3
    readonly property bool dark: ZudevPalette.dark

    signal chosen(string action)

    implicitHeight: column.implicitHeight + 2 * padding
    radius: 12
    color: dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    border.width: 0.7
    border.color: ZudevPalette.overlay(dark ? 0.16 : 0.12)
    Accessible.role: Accessible.PopupMenu

    Column {
        id: column
        x: panel.padding
        y: panel.padding
        width: panel.width - 2 * panel.padding
        spacing: 2

        Repeater {
            model: panel.entries

            Loader {
                required property var modelData
                width: column.width
                sourceComponent: modelData.divider ? dividerRow : actionRow

                Component {
                    id: dividerRow
                    Item {
                        implicitHeight: 1 + 2 * panel.dividerPadding
                        Rectangle {
                            y: panel.dividerPadding
                            width: parent.width
                            height: 1
                            color: ZudevPalette.overlay(0.08)
                        }
                    }
                }

                Component {
                    id: actionRow
                    SidebarMenuAction {
                        title: modelData.title
                        symbol: modelData.symbol
                        onTriggered: panel.chosen(modelData.action)
                    }
                }
            }
        }
    }
}
