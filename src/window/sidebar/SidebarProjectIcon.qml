import QtQuick
import Zudev

// A project's folder; a remote project's carries a violet globe badge at its lower corner.
Item {
    id: icon

    property bool isRemote: false
    property color tone: ZudevPalette.textSecondary

    width: 16
    height: 16

    SymbolImage {
        anchors.centerIn: parent
        symbol: "folder"
        size: 14
        color: icon.tone
    }

    Rectangle {
        visible: icon.isRemote
        x: parent.width - width / 2 + 3 - 4
        y: parent.height - height / 2 + 3 - 4
        width: 10
        height: 10
        radius: 5
        color: ZudevPalette.dark ? Qt.rgba(35 / 255, 35 / 255, 35 / 255, 1) : Qt.rgba(249 / 255, 249 / 255, 249 / 255, 1)

        SymbolImage {
            anchors.centerIn: parent
            symbol: "globe"
            size: 8
            font.weight: Font.Medium
            color: Qt.rgba(0.62, 0.44, 0.91, 1)
        }
    }
}
