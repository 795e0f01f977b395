import QtQuick
import QtQuick.Controls.Basic

// The tooltip of the item it sits in, shown after a short rest of the pointer. Its words are
// often a title or a path the app did not write, so they are drawn as plain text. The tip is
// made only while it is wanted: rows of a list, each with a few of these, would otherwise make
// a popup apiece before they show.
Item {
    id: holder

    property bool shown: false
    property string text
    property int delay: 600

    // A row taken out of the window (a list's delegate set aside) drops its tip, whose delay
    // would otherwise end on an item that has no window to show it in.
    readonly property bool wanted: shown && text !== "" && Window.window !== null

    // Takes no place in a row or a layout; the tip is placed against the item it sits in.
    visible: false

    // The Loader only schedules a dropped tip's deletion, and its delay can end before that:
    // it is hidden first, which stops the delay.
    onWantedChanged: {
        if (!wanted && loader.item)
            loader.item.visible = false
        loader.active = wanted
    }
    Component.onCompleted: loader.active = wanted

    Loader {
        id: loader
        active: false
        sourceComponent: ToolTip {
            id: tip

            parent: holder.parent
            delay: holder.delay
            text: holder.text
            // Shown once made, so the delay runs from the first wish.
            Component.onCompleted: visible = true

            contentItem: Text {
                text: tip.text
                textFormat: Text.PlainText
                font: tip.font
                wrapMode: Text.Wrap
                color: tip.palette.toolTipText
            }
        }
    }
}
