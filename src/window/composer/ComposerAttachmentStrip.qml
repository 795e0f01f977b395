import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The draft's attachments as a row of tiles that scrolls sideways without a scroll bar: image
// tiles, pasted-text tiles with their link back into the editor, and file tiles.
ListView {
    id: strip

    // A ComposerAttachmentStripModel.
    required property var tiles

    signal remove(string attachmentID)
    signal expandText(string attachmentID)

    readonly property bool dark: ZudevPalette.dark
    readonly property color tileFill: dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    readonly property color hairline: dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.04)

    model: tiles
    orientation: ListView.Horizontal
    spacing: 8
    leftMargin: 13
    rightMargin: 13
    height: 11 + 62 + 2
    topMargin: 11
    bottomMargin: 2
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    Accessible.name: tiles ? tiles.accessibilityLabel : ""

    delegate: Item {
        id: tile

        required property string attachmentID
        required property string kind
        required property string name
        required property string title
        required property string path
        required property string sizeText
        required property string symbol
        required property string accessibilityLabel
        required property string removeLabel

        width: kind === "image" ? 60 : kind === "pastedText" ? 305 : 208
        height: 62
        Accessible.name: accessibilityLabel

        // Image tile: the thumbnail with the remove button over its top-trailing corner.
        Rectangle {
            visible: tile.kind === "image"
            y: 1 + 4
            width: 56
            height: 56
            radius: 12
            color: strip.tileFill
            border.width: 0.5
            border.color: strip.hairline

            AttachmentThumbnail {
                objectName: "attachmentThumbnail"
                anchors.fill: parent
                path: tile.kind === "image" ? tile.path : ""
                radius: 12
                placeholderSize: 18
                placeholderColor: ZudevPalette.textPrimary
            }

            ToolTipArea { text: tile.name }

            ComposerRemoveButton {
                x: parent.width - width + 4
                y: -4
                label: tile.removeLabel
                fill: strip.tileFill
                hairline: strip.hairline
                onClicked: strip.remove(tile.attachmentID)
            }
        }

        // Pasted-text tile.
        Rectangle {
            visible: tile.kind === "pastedText"
            anchors.fill: parent
            radius: 12
            color: strip.tileFill
            border.width: 0.5
            border.color: strip.hairline

            Row {
                x: 6
                width: parent.width - 9
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10

                Rectangle {
                    width: 42
                    height: 42
                    radius: 12
                    anchors.verticalCenter: parent.verticalCenter
                    color: strip.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.1)
                    SymbolImage {
                        anchors.centerIn: parent
                        symbol: "text.viewfinder"
                        size: 20
                        color: ZudevPalette.textSecondary
                    }
                }

                Column {
                    width: 206
                    spacing: 5
                    anchors.verticalCenter: parent.verticalCenter

                    Text {
                        width: parent.width
                        textFormat: Text.PlainText
                        text: tile.title
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: ZudevPalette.textPrimary
                    }

                    Item {
                        width: link.implicitWidth
                        height: link.implicitHeight
                        Accessible.role: Accessible.Link
                        Accessible.name: qsTr("Afficher dans le champ de texte")
                        Accessible.onPressAction: strip.expandText(tile.attachmentID)

                        Row {
                            id: link
                            spacing: 5
                            Text {
                                text: qsTr("Afficher dans le champ de texte")
                                font.pixelSize: 11
                                font.underline: true
                                color: ZudevPalette.textSecondary
                            }
                            SymbolImage {
                                symbol: "chevron.right"
                                size: 9
                                font.weight: Font.DemiBold
                                color: ZudevPalette.textSecondary
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: strip.expandText(tile.attachmentID)
                        }
                        ToolTipArea { text: qsTr("Insérer le texte collé dans le message") }
                    }
                }

                ComposerRemoveButton {
                    anchors.verticalCenter: parent.verticalCenter
                    label: tile.removeLabel
                    fill: strip.tileFill
                    hairline: strip.hairline
                    onClicked: strip.remove(tile.attachmentID)
                }
            }
        }

        // File tile.
        Rectangle {
            visible: tile.kind === "file"
            y: 3
            width: parent.width
            height: 56
            radius: 12
            color: strip.tileFill
            border.width: 0.5
            border.color: strip.hairline

            Row {
                x: 9
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                SymbolImage {
                    width: 28
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: tile.symbol
                    size: 20
                    color: ZudevPalette.textSecondary
                }

                Column {
                    width: 118
                    spacing: 2
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        width: parent.width
                        textFormat: Text.PlainText
                        text: tile.name
                        elide: Text.ElideMiddle
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: ZudevPalette.textPrimary
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: tile.sizeText
                        font.pixelSize: 10
                        color: ZudevPalette.textSecondary
                    }
                }

                ComposerRemoveButton {
                    anchors.verticalCenter: parent.verticalCenter
                    label: tile.removeLabel
                    fill: strip.tileFill
                    hairline: strip.hairline
                    onClicked: strip.remove(tile.attachmentID)
                }
            }
        }
    }
}
