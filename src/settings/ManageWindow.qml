import QtQuick
import QtQuick.Window
import Zudev

// The settings as a window of their own beside the main one: one at a time, 1040 × 740 within
// the screen's available area less 32. Closing it by any means drops its state.
Window {
    id: window

    property string initialTab: "Comptes"
    readonly property alias view: view

    // Shows the given tab again and brings the window forward.
    function reopen(tab) {
        view.manage.applyInitialTab(tab)
        window.raise()
        window.requestActivate()
    }

    title: qsTr("Paramètres")
    width: Math.min(Math.max(Screen.desktopAvailableWidth - 32, 0), 1040)
    height: Math.min(Math.max(Screen.desktopAvailableHeight - 32, 0), 740)
    color: ZudevApp.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
    // The controls' sliders, bars and spinners in shades that show on the dark window, as in the
    // main one; the style's own in the light appearance.
    palette.dark: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.55) : undefined
    palette.mid: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.3) : undefined
    palette.midlight: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.16) : undefined
    palette.light: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.1) : undefined
    onClosing: view.manage.dismissLogin()

    Shortcut {
        sequence: "Escape"
        onActivated: view.handleEscape()
    }

    ManageView {
        id: view
        anchors.fill: parent
        initialTab: window.initialTab
        onCloseRequested: window.close()
    }
}
