import QtQuick
import Zudev

// A hunk's place in either layout: the omission bar, which reports its offset for the hunk bar.
DiffOmissionBar {
    required property int index
    required property int omission
    required property real rowWidth
    required property string rowID
    readonly property int hunkEntry: index

    width: ListView.view ? Math.max(ListView.view.width, rowWidth) : rowWidth
    count: omission
}
