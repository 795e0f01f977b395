import QtQuick
import Zudev

// The sidebar's square search button: a magnifying glass on the hover fill.
Item {
    id: row

    signal activated()

    width: 30
    height: 30
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Rechercher")
    Accessible.onPressAction: activated()

    SidebarHoverBackground {
        anchors.fill: parent
        hovered: area.containsMouse
    }

    SymbolImage {
        anchors.centerIn: parent
        symbol: "magnifyingglass"
        size: 15
        color: ZudevPalette.dark ? Qt.rgba(118 / 255, 118 / 255, 118 / 255, 1) : ZudevPalette.textTertiary
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.activated()
    }

    ToolTipText {
        shown: area.containsMouse
        text: qsTr("Rechercher dans les projets et les chats · Ctrl+K")
    }
}
