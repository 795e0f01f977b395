import QtQuick
import Zudev

// A plain symbol button of the diff views, named for screen readers, with an optional tooltip.
Item {
    id: button

    property string symbol
    property real symbolSize: 12
    property color color: ZudevPalette.textSecondary
    property string label
    property string help

    signal clicked()

    implicitWidth: 23
    implicitHeight: 23
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: button.clicked()

    SymbolImage {
        anchors.centerIn: parent
        symbol: button.symbol
        size: button.symbolSize
        color: button.color
    }
    TapHandler {
        onTapped: button.clicked()
    }
    PointerCursor {}
    ToolTipArea {
        text: button.help
        visible: button.help !== ""
    }
}
