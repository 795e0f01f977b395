import QtQuick
import Zudev

// Slot for the card of a generated image (OpenRouter images): until it lands, the image as a
// local media box titled "Image générée".
LocalMediaView {
    property var attachment

    reference: attachment ? attachment.localPath : ""
    directory: "/"
    title: qsTr("Image générée")
}
