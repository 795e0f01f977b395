import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The files of a message as a sideways strip of tiles: thumbnail or file symbol, name, size.
Flickable {
    id: strip

    // Maps with name, localPath, sizeText and isImage.
    property var attachments: []

    implicitWidth: tiles.implicitWidth
    implicitHeight: tiles.implicitHeight + (contentWidth > width ? 10 : 0)
    contentWidth: tiles.implicitWidth
    contentHeight: tiles.implicitHeight
    clip: true
    interactive: false
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds

    ScrollBar.horizontal: ScrollBar {
        policy: ScrollBar.AsNeeded
    }

    Row {
        id: tiles
        spacing: 8

        Repeater {
            model: strip.attachments

            Rectangle {
                id: tile
                required property var modelData
                width: tileRow.implicitWidth + 12
                height: tileRow.implicitHeight + 12
                radius: 12
                color: Qt.rgba(ZudevPalette.textPrimary.r, ZudevPalette.textPrimary.g, ZudevPalette.textPrimary.b, 0.055)

                Row {
                    id: tileRow
                    x: 6
                    y: 6
                    spacing: 7

                    Loader {
                        anchors.verticalCenter: parent.verticalCenter
                        sourceComponent: tile.modelData.isImage ? thumbnail : symbol
                        Component {
                            id: thumbnail
                            AttachmentThumbnail {
                                width: 42
                                height: 42
                                radius: 8
                                path: tile.modelData.localPath
                                placeholderColor: ZudevPalette.textSecondary
                            }
                        }
                        Component {
                            id: symbol
                            SymbolImage {
                                width: 29
                                symbol: tile.modelData.symbol
                                size: 17
                                color: ZudevPalette.textPrimary
                            }
                        }
                    }

                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2

                        Text {
                            width: Math.min(implicitWidth, 140)
                            textFormat: Text.PlainText
                            text: tile.modelData.name
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: 11
                            color: ZudevPalette.textPrimary
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: tile.modelData.sizeText
                            font.pixelSize: 10
                            color: ZudevPalette.textSecondary
                        }
                    }
                }
            }
        }
    }
}
