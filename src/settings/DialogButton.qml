import QtQuick
import Zudev

// A plain button of the in-window dialogs: its title, 32 high, optionally on the neutral fill
// with the standard border.
Rectangle {
    id: button

    property string text
    property color textColor: ZudevPalette.textPrimary
    property real horizontalPadding: 14
    property bool filled: false

    signal clicked()

    implicitWidth: label.implicitWidth + 2 * horizontalPadding
    implicitHeight: 32
    radius: 12
    color: filled ? ZudevPalette.overlay(ZudevPalette.dark ? 0.07 : 0.1) : "transparent"
    border.width: filled ? 1 : 0
    border.color: ZudevPalette.overlay(0.08)
    opacity: enabled ? 1 : 0.4
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()

    Text {
        id: label

        anchors.centerIn: parent
        textFormat: Text.PlainText
        text: button.text
        color: button.textColor
        font.pixelSize: 13
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
