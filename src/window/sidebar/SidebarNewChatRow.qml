import QtQuick
import Zudev

// The full-width "Nouveau chat" row under the sidebar's header bar.
Item {
    id: row

    readonly property color tone: ZudevPalette.dark ? Qt.rgba(185 / 255, 185 / 255, 185 / 255, 1) : ZudevPalette.textSecondary

    signal activated()

    height: 32
    Accessible.role: Accessible.Button
    Accessible.name: label.text
    Accessible.onPressAction: activated()

    SidebarHoverBackground {
        x: 8
        width: parent.width - 16
        height: parent.height
        hovered: area.containsMouse
    }

    Row {
        x: 18
        height: parent.height
        spacing: 6

        SymbolImage {
            width: 16
            height: parent.height
            symbol: "square.and.pencil"
            size: 14
            color: row.tone
        }

        Text {
            id: label
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            text: qsTr("Nouveau chat")
            color: row.tone
            font.pixelSize: 14
        }
    }

    MouseArea {
        id: area
        x: 8
        width: parent.width - 16
        height: parent.height
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.activated()
    }
}
