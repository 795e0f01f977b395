import QtQuick
import Zudev

// One row of a sidebar menu: its symbol in a 17-point column, its title, the hover fill.
// Closing the menu after a choice is the caller's.
Item {
    id: action

    property string title
    property string symbol
    readonly property bool dark: ZudevPalette.dark

    signal triggered()

    implicitWidth: 9 + 17 + 9 + label.implicitWidth + 9
    implicitHeight: 32
    Accessible.role: Accessible.MenuItem
    Accessible.name: title
    Accessible.onPressAction: triggered()

    Rectangle {
        anchors.fill: parent
        radius: 12
        visible: area.containsMouse
        color: action.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.10)
    }

    SymbolImage {
        x: 9
        width: 17
        height: parent.height
        symbol: action.symbol
        size: 13
        color: ZudevPalette.textPrimary
    }

    Text {
        id: label
        x: 9 + 17 + 9
        width: parent.width - x - 9
        height: parent.height
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
        text: action.title
        color: ZudevPalette.textPrimary
        font.pixelSize: 13
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: action.triggered()
    }
}
