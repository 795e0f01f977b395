import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The one main window and its two commands.
ApplicationWindow {
    id: window

    title: qsTr("Zudev")
    minimumWidth: 850
    minimumHeight: 580
    width: 1440
    height: 900
    color: ZudevApp.windowBackground
    palette.window: ZudevApp.windowBackground
    palette.windowText: ZudevPalette.textPrimary
    // The controls' style draws spinners, bars and a menu's hovered item in fixed light-theme
    // shades: in the dark appearance they take shades that show on the dark window.
    palette.dark: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.55) : undefined
    palette.mid: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.3) : undefined
    palette.midlight: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.16) : undefined
    palette.light: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.1) : undefined
    // Tooltips too: the style's own are white with black text.
    palette.toolTipBase: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : undefined
    palette.toolTipText: ZudevPalette.dark ? ZudevPalette.textPrimary : undefined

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
