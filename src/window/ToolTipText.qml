import QtQuick

// The tooltip of the item it sits in, shown after a short rest of the pointer. Its words are
// often a title or a path the app did not write, so they are drawn as plain text. The tip is
// made from its file only while it is wanted: rows of a list, each with a few of these, would
// otherwise make a popup apiece before they show, and the controls' module loads with the
// first tip instead of with the window. The holder is the loader itself, one object per tip.
Loader {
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
    function refresh() {
        if (wanted) {
            setSource("ToolTipTextPopup.qml", {
                parent: holder.parent,
                delay: Qt.binding(() => holder.delay),
                text: Qt.binding(() => holder.text)
            })
        } else {
            if (item)
                item.visible = false
            source = ""
        }
    }

    onWantedChanged: refresh()
    Component.onCompleted: if (wanted) refresh()
}
