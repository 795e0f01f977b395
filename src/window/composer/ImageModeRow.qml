import QtQuick
import Zudev

// The image-mode strip of a composer or of the new-chat sheet, bound to its owner's image choice
// (imageMode, imageModelID, imageAspectRatio, imageReady, attachments). Made anew each time image
// mode turns on, so the strip loads its catalogue as it appears.
Item {
    id: row

    required property QtObject owner

    objectName: "imageModeRow"
    visible: owner.imageMode
    height: visible ? 9 + 30 + 3 : 0

    Loader {
        id: loader
        width: row.width
        active: row.owner.imageMode
        sourceComponent: Item {
            readonly property alias strip: strip
            ImageModeControls {
                id: strip
                x: 15
                y: 9
                width: parent.width - 30
                controls.active: row.owner.imageMode
                controls.selectedModelID: row.owner.imageModelID
                controls.referenceCount: row.owner.attachments.count
                Component.onCompleted: controls.chooseAspectRatio(row.owner.imageAspectRatio)
            }
        }
        onLoaded: row.owner.imageReady = item.strip.controls.ready
    }

    Connections {
        target: loader.item ? loader.item.strip.controls : null
        function onActiveChanged() { row.owner.imageMode = target.active }
        function onReadyChanged() { row.owner.imageReady = target.ready }
        function onChoiceChanged() {
            row.owner.imageModelID = target.selectedModelID
            row.owner.imageAspectRatio = target.aspectRatio
        }
    }
}
