import QtQuick
import QtQuick.Dialogs
import Zudev

// The card of one stored image: the preview, a hover bar to copy, save or open it, and a caption
// with its size and the outcome of the last action.
Column {
    id: card

    // A transcript attachment map: name, localPath, byteCount.
    property var attachment
    readonly property bool dark: ZudevPalette.dark
    readonly property color surface: dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    readonly property color fill: dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.10)
    readonly property alias viewState: cardState

    spacing: 8

    GeneratedImageViewState {
        id: cardState
        name: card.attachment ? card.attachment.name : ""
        localPath: card.attachment ? card.attachment.localPath : ""
        byteCount: card.attachment ? card.attachment.byteCount : 0
    }

    Rectangle {
        id: preview

        readonly property real maxWidth: Math.min(620, card.width)
        readonly property real fitScale: cardState.hasImage
            ? Math.min(1, maxWidth / cardState.imageSize.width, 480 / cardState.imageSize.height) : 1

        width: cardState.hasImage ? Math.max(1, cardState.imageSize.width * fitScale) : maxWidth
        height: !cardState.loaded ? 240 : cardState.hasImage ? Math.max(1, cardState.imageSize.height * fitScale) : 180
        radius: 12
        color: card.surface
        clip: true

        Column {
            visible: !cardState.loaded
            anchors.centerIn: parent
            spacing: 9
            NativeWorkingProgressIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 16
                height: 16
            }
            Text {
                text: qsTr("Charge l’image…")
                font.pixelSize: 11
                color: ZudevPalette.textSecondary
            }
        }

        LocalMediaImageItem {
            visible: cardState.hasImage
            anchors.fill: parent
            image: cardState.image
        }

        Row {
            visible: cardState.loaded && !cardState.hasImage
            anchors.centerIn: parent
            spacing: 5
            SymbolImage {
                symbol: "photo"
                size: 13
                color: ZudevPalette.textSecondary
            }
            Text {
                text: qsTr("Aperçu indisponible")
                font.pixelSize: 12
                color: ZudevPalette.textSecondary
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: card.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
        }

        HoverHandler {
            id: hover
        }

        Rectangle {
            id: actionBar
            objectName: "imageActionBar"
            visible: cardState.loaded
            opacity: hover.hovered ? 1 : 0
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 11
            width: actions.implicitWidth + 12
            height: actions.implicitHeight + 12
            radius: 12
            color: Qt.rgba(card.surface.r, card.surface.g, card.surface.b, 0.96)

            Row {
                id: actions
                anchors.centerIn: parent
                spacing: 5

                Repeater {
                    model: [
                        {title: qsTr("Copier"), symbol: "doc.on.doc", act: () => cardState.copy()},
                        {title: qsTr("Enregistrer"), symbol: "square.and.arrow.down", act: () => card.openSaveDialog()},
                        {title: qsTr("Ouvrir"), symbol: "arrow.up.right", act: () => cardState.open()}
                    ]
                    delegate: Rectangle {
                        required property var modelData
                        objectName: "imageAction-" + modelData.title
                        width: label.implicitWidth + 16
                        height: 27
                        radius: 12
                        color: card.fill

                        Row {
                            id: label
                            anchors.centerIn: parent
                            spacing: 4
                            SymbolImage {
                                symbol: modelData.symbol
                                size: 11
                                color: ZudevPalette.textPrimary
                            }
                            Text {
                                textFormat: Text.PlainText
                                text: modelData.title
                                font.pixelSize: 10
                                font.weight: Font.Medium
                                color: ZudevPalette.textPrimary
                            }
                        }
                        TapHandler {
                            onTapped: parent.modelData.act()
                        }
                        PointerCursor {}
                    }
                }
            }
        }
    }

    Row {
        spacing: 5
        SymbolImage {
            symbol: "photo"
            size: 10
            color: ZudevPalette.textSecondary
        }
        Text {
            objectName: "imageCaption"
            textFormat: Text.PlainText
            text: qsTr("Image générée") + " · " + cardState.sizeText
                  + (cardState.actionMessage !== "" ? " · " + cardState.actionMessage : "")
            font.pixelSize: 10
            color: ZudevPalette.textSecondary
        }
    }

    function openSaveDialog() {
        saveDialog.selectedFile = cardState.proposedLocation()
        saveDialog.open()
    }

    FileDialog {
        id: saveDialog
        objectName: "imageSaveDialog"
        fileMode: FileDialog.SaveFile
        onAccepted: cardState.save(selectedFile)
    }
}
