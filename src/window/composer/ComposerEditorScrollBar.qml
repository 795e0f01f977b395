import QtQuick
import QtQuick.Controls.Basic

// The composer editor's bar, shown while its text scrolls.
ScrollBar {
    id: bar

    required property Flickable flickable

    policy: ScrollBar.AsNeeded
    // Out of its loader and onto the flickable, which then lays it along its trailing edge.
    Component.onCompleted: {
        parent = flickable
        flickable.ScrollBar.vertical = bar
    }
}
