import QtQuick
import Zudev

// The one main window and its two commands. A plain window: the controls' module then loads
// after the first frame, with the first view that uses it.
Window {
    id: window

    title: qsTr("Zudev")
    // The minimum size follows the screen (ZudevApp.configureWindow).
    width: 1440
    height: 900
    color: ZudevApp.windowBackground
    palette.window: ZudevApp.windowBackground
    palette.windowText: ZudevPalette.textPrimary
    // The controls' style draws spinners, bars and a menu's hovered item in fixed light-theme
    // shades: in the dark appearance they take shades that show on the dark window. In the
    // light one they keep the style's own, named here: a plain window's palette starts from
    // the desktop's, which would otherwise reach the controls for these roles.
    palette.dark: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.55) : "#353637"
    palette.mid: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.3) : "#bdbdbd"
    palette.midlight: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.16) : "#e4e4e4"
    palette.light: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.1) : "#f6f6f6"
    // Tooltips too: the style's own are white with black text.
    palette.toolTipBase: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    palette.toolTipText: ZudevPalette.dark ? ZudevPalette.textPrimary : "black"

    // The window commands do nothing behind an open alert, confirmation or sheet.
    function command(action) {
        if (!ZudevApp.modalPopupOpen()) action()
    }

    Shortcut {
        sequence: "Ctrl+N"
        context: Qt.ApplicationShortcut
        onActivated: window.command(() => ZudevApp.newChatCommand())
    }

    Shortcut {
        sequence: "Ctrl+K"
        context: Qt.ApplicationShortcut
        onActivated: window.command(() => ZudevApp.searchCommand())
    }

    Shortcut {
        sequence: "Ctrl+,"
        context: Qt.ApplicationShortcut
        onActivated: window.command(() => content.view.showManage = true)
    }

    ContentView {
        id: content
        objectName: "content"
        anchors.fill: parent
    }
}
