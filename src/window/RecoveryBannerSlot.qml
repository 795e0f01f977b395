import QtQuick
import Zudev

// Slot for the banner that offers to run an unanswered turn again; empty until it lands.
Item {
    required property ChatColumnState column

    implicitHeight: 0
}
