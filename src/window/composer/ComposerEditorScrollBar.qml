import QtQuick
import QtQuick.Controls.Basic

// The composer editor's bar, shown while its text scrolls.
ScrollBar {
    id: bar

    required property Flickable flickable

    policy: ScrollBar.AsNeeded
    Component.onCompleted: flickable.ScrollBar.vertical = bar
}
