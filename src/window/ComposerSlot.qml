import QtQuick
import Zudev

// Slot for the composer of the chat; it takes the composer's bottom margin until the composer
// lands.
Item {
    required property ChatColumnState column

    implicitHeight: 16
}
