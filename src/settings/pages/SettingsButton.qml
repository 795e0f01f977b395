import QtQuick
import Zudev

// A text button of the settings on the control fill: at least `minimumWidth` by
// `minimumHeight`, the whole rounded rectangle clickable.
Rectangle {
    id: button

    property string text
    property real minimumWidth: 64
    property real minimumHeight: 30
    property int pixelSize: 11
    property color textColor: ZudevPalette.textPrimary

    signal clicked()

    implicitWidth: Math.max(minimumWidth, label.implicitWidth + 24)
    implicitHeight: minimumHeight
    width: implicitWidth
    height: implicitHeight
    radius: 12
    color: ZudevPalette.overlay(ZudevPalette.dark ? 0.07 : 0.1)
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) button.clicked()

    Text {
        id: label
        anchors.centerIn: parent
        textFormat: Text.PlainText
        text: button.text
        font.pixelSize: button.pixelSize
        font.weight: Font.Medium
        color: button.textColor
    }

    MouseArea {
        anchors.fill: parent
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
