import QtQuick
import Zudev

// "Sources": the add button, the latest window capture and the recent ones, then the chat's
// files and links, three until "Tout afficher".
Column {
    id: section

    required property ChangeRailState rail
    signal addSource()

    spacing: 9

    Item {
        width: parent.width
        height: 22

        RailHeading {
            width: parent.width - 30
            anchors.verticalCenter: parent.verticalCenter
            text: "Sources"
        }
        Item {
            objectName: "changeRailAddSource"
            anchors.right: parent.right
            width: 22
            height: 22

            RailHoverHighlight {
                accessibleName: qsTr("Ajouter une source au message")
                onClicked: section.addSource()
            }
            SymbolImage {
                anchors.fill: parent
                symbol: "plus"
                size: 15
                font.weight: Font.Light
                color: ZudevPalette.textTertiary
            }
        }
    }

    Item {
        objectName: "changeRailCapturePreview"
        width: parent.width
        height: preview.height
        visible: section.rail.captures.hasImage
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Ouvrir la dernière capture de fenêtre")
        Accessible.onPressAction: section.rail.openLatestCapture()

        Column {
            id: preview
            width: parent.width
            spacing: 7

            Row {
                spacing: 6
                SymbolImage { symbol: "macwindow"; size: 13; color: ZudevPalette.textSecondary }
                Text {
                    textFormat: Text.PlainText
                    text: section.rail.captures.title || ""
                    font.pixelSize: 13
                    color: ZudevPalette.textSecondary
                }
            }
            LocalMediaImageItem {
                width: parent.width
                height: width * (section.rail.captures.aspect || 0)
                image: section.rail.captureImage
            }
        }
        TapHandler { onTapped: section.rail.openLatestCapture() }
        ToolTipArea { text: qsTr("Ouvrir la dernière capture de fenêtre") }
    }

    Repeater {
        model: section.rail.captures.rows

        Item {
            objectName: "changeRailCaptureRow"
            required property var modelData
            width: section.width
            height: 27

            RailHoverHighlight {
                accessibleName: parent.modelData.label
                toolTip: parent.modelData.path
                onClicked: section.rail.openCapture(parent.modelData.path)
            }
            AttachmentThumbnail {
                width: 19
                height: 19
                radius: 4
                anchors.verticalCenter: parent.verticalCenter
                path: parent.modelData.path
                placeholderColor: ZudevPalette.textTertiary
            }
            Text {
                x: 29
                width: parent.width - x
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: parent.modelData.label
                font.pixelSize: 13
                color: ZudevPalette.textSecondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }

    Column {
        width: parent.width
        spacing: 5

        Repeater {
            model: section.rail.sources.rows

            Item {
                objectName: "changeRailSourceRow"
                required property var modelData
                width: section.width
                height: 27

                RailHoverHighlight {
                    accessibleName: parent.modelData.title
                    accessibleDescription: parent.modelData.hint
                    toolTip: parent.modelData.target
                    onClicked: section.rail.openSource(parent.modelData.id)
                }
                AttachmentThumbnail {
                    visible: parent.modelData.isPhoto
                    width: 18
                    height: 18
                    radius: 4
                    anchors.verticalCenter: parent.verticalCenter
                    path: parent.modelData.isPhoto ? parent.modelData.target : ""
                    placeholderColor: ZudevPalette.textTertiary
                }
                SymbolImage {
                    visible: !parent.modelData.isPhoto
                    width: 19
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: parent.modelData.symbol
                    size: 14
                    color: ZudevPalette.textTertiary
                }
                Text {
                    x: 29
                    width: parent.width - x
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: parent.modelData.title
                    font.pixelSize: 13
                    color: ZudevPalette.textSecondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }

        Text {
            objectName: "changeRailSourcesToggle"
            visible: section.rail.sources.toggleShown
            leftPadding: 29
            topPadding: 2
            textFormat: Text.PlainText
            text: section.rail.sources.toggleText || ""
            font.pixelSize: 13
            color: ZudevPalette.textTertiary
            Accessible.role: Accessible.Button
            Accessible.name: section.rail.sources.toggleAccessibleName || ""
            Accessible.onPressAction: section.rail.sourcesExpanded = !section.rail.sourcesExpanded

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: section.rail.sourcesExpanded = !section.rail.sourcesExpanded
            }
        }
    }
}
