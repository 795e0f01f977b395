import QtQuick
import Zudev

// The small round button that takes an attachment out of the draft, at once.
Item {
    id: button

    property string label
    property color fill
    property color hairline

    signal clicked()

    width: 28
    height: 28
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: clicked()

    Rectangle {
        anchors.centerIn: parent
        width: 17
        height: 17
        radius: width / 2
        color: button.fill
        border.width: 0.5
        border.color: button.hairline

        SymbolImage {
            anchors.centerIn: parent
            symbol: "xmark"
            size: 8
            font.weight: Font.DemiBold
            color: ZudevPalette.textPrimary
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: button.clicked()
    }

    ToolTipArea { text: button.label }
}
