import QtQuick
import Zudev

// A button of the shared-chats page: bordered on the neutral fill, or prominent on the accent
// colour; an optional symbol before its title.
Rectangle {
    id: button

    property string text
    property string symbol
    property bool prominent: false
    property color accentColor: "#0a84ff"

    signal clicked()

    implicitWidth: content.implicitWidth + 24
    implicitHeight: 28
    radius: 8
    color: prominent ? accentColor : ZudevPalette.overlay(ZudevPalette.dark ? 0.1 : 0.06)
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
            size: 13
            color: label.color
        }

        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: button.text
            font.pixelSize: 13
            color: button.prominent ? "white" : ZudevPalette.textPrimary
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
