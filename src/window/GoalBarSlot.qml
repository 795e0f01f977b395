import QtQuick
import Zudev

// Slot for the chat's goal bar, which the live turn's issue brings; it takes no room until then.
Item {
    required property ChatColumnState column

    implicitHeight: 0
}
