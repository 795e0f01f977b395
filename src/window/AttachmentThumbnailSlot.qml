import QtQuick
import Zudev

// Slot for the composer's attachment thumbnail: the image in a rounded square, the "photo"
// symbol while there is none.
Rectangle {
    id: thumbnail

    property alias path: source.path
    property real size: 42

    width: size
    height: size
    radius: 8
    clip: true
    color: ZudevPalette.overlay(0.06)

    LocalMediaThumbnail {
        id: source
    }

    LocalMediaImageItem {
        anchors.fill: parent
        image: source.image
        visible: source.hasImage
    }

    SymbolImage {
        anchors.centerIn: parent
        visible: !source.hasImage
        symbol: "photo"
        size: thumbnail.size * 0.4
        color: ZudevPalette.textSecondary
    }
}
