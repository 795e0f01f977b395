import QtQuick
import Zudev

// Slot for the card of a turn's changed files; empty until the summary card lands.
Item {
    property var changes

    implicitHeight: 0
}
