import QtQuick
import Zudev

// The commands matching the "/" word being typed, above the composer box; the arrows move the
// highlight, Return or a click completes or runs a command.
Rectangle {
    id: menu

    // The composer's state (ComposerViewState).
    required property var view

    readonly property bool dark: ZudevPalette.dark

    height: rows.implicitHeight + 8
    radius: 12
    color: dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    border.width: 0.5
    border.color: dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.04)

    Column {
        id: rows
        y: 4
        width: parent.width

        Repeater {
            model: menu.view.slashSuggestions

            delegate: Rectangle {
                required property var modelData
                required property int index

                width: rows.width
                height: 35
                radius: 12
                color: modelData.highlighted ? (menu.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.1))
                                             : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: modelData.accessibilityLabel
                Accessible.onPressAction: menu.view.clickSlashRow(index)

                Row {
                    x: 12
                    width: parent.width - 24
                    height: parent.height
                    spacing: 11
                    SymbolImage {
                        width: 20
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: modelData.symbol
                        size: 14
                        color: ZudevPalette.textPrimary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: modelData.command
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: ZudevPalette.textPrimary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: modelData.description
                        font.pixelSize: 11
                        color: ZudevPalette.textSecondary
                    }
                }
                PointerCursor {}
                MouseArea {
                    anchors.fill: parent
                    onClicked: menu.view.clickSlashRow(index)
                }
            }
        }
    }
}
