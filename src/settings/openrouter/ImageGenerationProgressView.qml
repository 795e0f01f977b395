import QtQuick
import Zudev

// Stands where the working indicator would while an image is being generated.
Column {
    id: progress

    readonly property color surface: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"

    spacing: 12
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Création de l’image…")

    Row {
        spacing: 8
        NativeWorkingProgressIndicator {
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: qsTr("Création de l’image…")
            font.pixelSize: 13
            font.weight: Font.Medium
            color: ZudevPalette.textPrimary
        }
    }

    Rectangle {
        width: Math.min(480, progress.width)
        height: 280
        radius: 12
        color: progress.surface

        SymbolImage {
            anchors.centerIn: parent
            symbol: "photo.on.rectangle.angled"
            size: 27
            font.weight: Font.ExtraLight
            color: ZudevPalette.textTertiary
        }
    }
}
