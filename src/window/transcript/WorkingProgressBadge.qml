import QtQuick
import Zudev

// The working indicator of a busy chat, 32 × 32, with its spoken label.
NativeWorkingProgressIndicator {
    objectName: "working-progress"
    width: 32
    height: 32
    isDark: ZudevPalette.dark
    Accessible.name: ZudevApp.appLanguage, ZudevApp.format("Réflexion en cours", [])
}
