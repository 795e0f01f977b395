import QtQuick
import Zudev

// Slot for one step of a finished turn's timeline; empty until the timeline view lands.
Item {
    property var item

    implicitHeight: 0
}
