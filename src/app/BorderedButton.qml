import QtQuick
import Zudev

// A text button with the app's bordered look: a rounded neutral fill with a hairline edge, or,
// when prominent, the accent colour with a white title; an optional symbol before its title.
Rectangle {
    id: button

    property string text
    property string symbol
    property bool prominent: false
    property color accentColor: "#0a84ff"
    property real fontSize: 13

    signal clicked()

    implicitWidth: content.implicitWidth + 2 * Math.round(fontSize * 0.9)
    implicitHeight: Math.round(fontSize * 2.15)
    radius: 8
    color: {
        if (prominent) return area.pressed ? Qt.darker(accentColor, 1.15) : accentColor
        return ZudevPalette.overlay((ZudevPalette.dark ? 0.1 : 0.06) + (area.pressed ? 0.06 : 0))
    }
    border.width: prominent ? 0 : 0.7
    border.color: ZudevPalette.overlay(0.12)
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) button.clicked()

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 5

        SymbolImage {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.symbol !== ""
            symbol: button.symbol
            size: button.fontSize
            color: label.color
        }

        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: button.text
            font.pixelSize: button.fontSize
            color: button.prominent ? "white" : ZudevPalette.textPrimary
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
