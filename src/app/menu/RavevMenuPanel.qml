import QtQuick
import Zudev

// The rounded panel of an open menu: rows with their separators, fixed to the menu's height,
// between 190 and 280 wide as its widest row asks.
Rectangle {
    id: panel

    required property RavevMenuState menuState
    readonly property bool dark: ZudevPalette.dark

    function widestRow() {
        let widest = 0
        for (const entry of menuState.rows) {
            let width = 20 + metrics.advanceWidth(entry.title) + 8
            if (entry.symbol !== "") width += 28
            if (entry.selected) width += 21
            widest = Math.max(widest, width)
        }
        return widest
    }

    implicitWidth: Math.min(280, Math.max(190, widestRow() + 16))
    implicitHeight: menuState.menuHeight
    radius: 12
    clip: true
    color: dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    border.width: 0.7
    border.color: ZudevPalette.overlay(dark ? 0.16 : 0.12)
    Accessible.role: Accessible.PopupMenu

    FontMetrics {
        id: metrics
        font.pixelSize: 12
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 16
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            x: 8
            y: 8
            width: panel.width - 16
            spacing: 2

            Repeater {
                model: panel.menuState.rows

                Column {
                    id: entryColumn
                    required property var modelData
                    required property int index

                    width: column.width
                    spacing: 2

                    Item {
                        visible: entryColumn.modelData.separatorBefore
                        width: parent.width
                        height: 11

                        Rectangle {
                            y: 5
                            width: parent.width
                            height: 1
                            color: ZudevPalette.overlay(0.08)
                        }
                    }

                    RavevMenuRow {
                        width: parent.width
                        entry: entryColumn.modelData
                        onChosen: panel.menuState.choose(entryColumn.index)
                    }
                }
            }
        }
    }
}
