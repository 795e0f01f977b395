import QtQuick
import Zudev

// One selectable row of the new-chat sheet's account and machine popovers.
Rectangle {
    id: row

    property string symbol
    property string title
    property bool selected: false

    signal clicked()

    width: parent ? parent.width : 200
    height: 33
    radius: 12
    color: selected ? ZudevPalette.overlay(ZudevPalette.dark ? 0.08 : 0.05) : "transparent"
    opacity: enabled ? 1 : 0.4
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: if (enabled) clicked()

    Row {
        x: 10
        width: parent.width - 20
        height: parent.height
        spacing: 9

        SymbolImage {
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            symbol: row.symbol
            size: 12
            color: ZudevPalette.textSecondary
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 18 - 9 - (check.visible ? check.width + 9 : 0)
            textFormat: Text.PlainText
            text: row.title
            elide: Text.ElideRight
            font.pixelSize: 12
            color: ZudevPalette.textPrimary
        }

        SymbolImage {
            id: check
            visible: row.selected
            anchors.verticalCenter: parent.verticalCenter
            symbol: "checkmark"
            size: 10
            font.weight: Font.DemiBold
            color: ZudevPalette.textPrimary
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: row.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }
}
