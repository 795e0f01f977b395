import QtQuick
import QtQuick.Controls.Basic
import Zudev

// An image or a video of this machine named by an answer: the box, then its caption row with
// the button that opens the file in the desktop's default application.
Column {
    id: view

    property alias reference: mediaState.reference
    property alias directory: mediaState.directory
    property alias title: mediaState.title
    property alias confined: mediaState.confined
    property bool fillsPane: false
    readonly property alias media: mediaState
    readonly property real boxWidth: fillsPane ? width : Math.min(620, width)

    spacing: 8

    LocalMediaViewState {
        id: mediaState
    }

    Rectangle {
        id: box
        objectName: "mediaBox"
        width: view.boxWidth
        height: {
            const low = view.fillsPane ? 250 : 180
            const high = view.fillsPane ? 100000 : 480
            let wanted = low
            if (mediaState.hasImage) wanted = width * mediaState.imageSize.height / Math.max(1, mediaState.imageSize.width)
            else if (player.active) wanted = width * 9 / 16
            return Math.max(low, Math.min(high, wanted))
        }
        radius: 12
        clip: true
        color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 1
        border.color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)

        LocalMediaImageItem {
            anchors.fill: parent
            anchors.margins: 1
            visible: mediaState.hasImage
            image: mediaState.image
        }

        // The player exists only once the user asked for it.
        Loader {
            id: player
            objectName: "videoPlayer"
            anchors.fill: parent
            anchors.margins: 1
            active: false
            source: "LocalVideoPlayer.qml"
            onLoaded: item.play(mediaState.assetUrl)
        }

        Item {
            objectName: "playVideo"
            anchors.fill: parent
            visible: !mediaState.hasImage && mediaState.isVideo && !player.active
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Lire la vidéo")

            Row {
                anchors.centerIn: parent
                spacing: 6
                SymbolImage {
                    symbol: "play.circle.fill"
                    size: 16
                    color: ZudevPalette.textPrimary
                }
                Text {
                    text: qsTr("Lire la vidéo")
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    color: ZudevPalette.textPrimary
                }
            }

            TapHandler {
                onTapped: player.active = true
            }
            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
        }

        Row {
            anchors.centerIn: parent
            spacing: 6
            visible: mediaState.loaded && !mediaState.hasImage && !mediaState.isVideo
            SymbolImage {
                symbol: "photo.on.rectangle"
                size: 12
                color: ZudevPalette.textSecondary
            }
            Text {
                text: qsTr("Aperçu indisponible")
                font.pixelSize: 12
                color: ZudevPalette.textSecondary
            }
        }

        BusyIndicator {
            anchors.centerIn: parent
            width: 20
            height: 20
            visible: !mediaState.loaded && !mediaState.hasImage && !mediaState.isVideo
            running: visible
        }
    }

    Row {
        width: view.boxWidth
        height: 16
        spacing: 7

        SymbolImage {
            anchors.verticalCenter: parent.verticalCenter
            symbol: mediaState.isVideo ? "film" : "photo"
            size: 11
            color: ZudevPalette.textSecondary
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - 11 - 7 - (openButton.visible ? openButton.width + 7 : 0))
            textFormat: Text.PlainText
            text: mediaState.caption
            elide: Text.ElideMiddle
            font.pixelSize: 11
            color: ZudevPalette.textSecondary
        }

        Item {
            id: openButton
            objectName: "openMedia"
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            visible: mediaState.canOpen
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Ouvrir dans l’app par défaut")

            SymbolImage {
                anchors.centerIn: parent
                symbol: "arrow.up.right.square"
                size: 12
                color: ZudevPalette.textSecondary
            }
            HoverHandler {
                id: openHover
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: mediaState.openWithDefaultApplication()
            }
            ToolTip.visible: openHover.hovered && Window.window !== null
            ToolTip.text: qsTr("Ouvrir dans l’app par défaut")
            ToolTip.delay: 600
        }
    }

    // A new reference drops the player; a view that leaves pauses it.
    Connections {
        target: mediaState
        function onReferenceChanged() { player.active = false }
    }
    Component.onDestruction: if (player.item) player.item.pause()
    onVisibleChanged: if (!visible && player.item) player.item.pause()
}
