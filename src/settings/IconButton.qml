import QtQuick
import Zudev

// A symbol in a 28 × 28 square, clickable as a whole, with the pointing hand.
Item {
    id: button

    property string symbol
    property real symbolSize: 13
    property color symbolColor: ZudevPalette.textSecondary
    property string accessibleName

    signal clicked()

    width: 28
    height: 28
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: clicked()

    SymbolImage {
        anchors.centerIn: parent
        symbol: button.symbol
        size: button.symbolSize
        color: button.symbolColor
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
