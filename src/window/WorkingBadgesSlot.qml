import QtQuick
import Zudev

// Slot for the running turn's badges (working indicator, changed files): until the live turn's
// views land, the working indicator alone while the chat is busy.
Item {
    id: slot

    required property ChatColumnState column

    // An image turn shows its own progress in the transcript instead.
    implicitHeight: visible ? 32 + 7 : 0
    visible: column.busy && !column.generatingImage

    NativeWorkingProgressIndicator {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 32
        height: 32
        Accessible.name: qsTr("Réflexion en cours")
    }
}
