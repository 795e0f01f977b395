import QtQuick
import Zudev

// An invisible strip that reports the horizontal distance of a drag from where the button went
// down. The owner sizes and places it and draws any visible line itself.
MouseArea {
    id: handle

    signal hover(bool inside)
    signal change(real delta)
    signal end(real delta)

    function windowX(mouse) { return mapToItem(null, mouse.x, mouse.y).x }

    hoverEnabled: true
    preventStealing: true
    acceptedButtons: Qt.LeftButton
    cursorShape: Qt.SplitHCursor
    onEntered: hover(true)
    onExited: hover(false)
    onPressed: (mouse) => tracker.press(windowX(mouse), Date.now() / 1000)
    onPositionChanged: (mouse) => { if (pressed) tracker.drag(windowX(mouse), Date.now() / 1000) }
    onReleased: (mouse) => tracker.release(windowX(mouse))

    ResizeHandleState {
        id: tracker
        onChanged: (delta) => handle.change(delta)
        onEnded: (delta) => handle.end(delta)
    }
}
