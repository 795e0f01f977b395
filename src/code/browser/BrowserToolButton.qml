import QtQuick
import Zudev

// A wide labelled button of the new-tab page: symbol, title, and an optional shortcut badge.
Rectangle {
    id: button

    property string title
    property string symbol
    property string shortcutLabel
    // A key sequence that presses the button while it is on screen.
    property string shortcut
    signal activated()

    readonly property bool hovered: hover.hovered
    readonly property bool dark: ZudevPalette.dark

    implicitHeight: 35
    radius: 12
    color: hovered ? (dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white")
                   : (dark ? Qt.rgba(34 / 255, 34 / 255, 34 / 255, 1) : Qt.rgba(249 / 255, 249 / 255, 249 / 255, 1))
    border.width: 1
    border.color: dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.05)
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: button.activated()

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    Shortcut {
        sequence: button.shortcut
        enabled: button.shortcut !== "" && button.visible
        onActivated: button.activated()
    }
    TapHandler { onTapped: button.activated() }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        SymbolImage {
            width: 18
            height: 18
            symbol: button.symbol
            size: 14
            color: ZudevPalette.textPrimary
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.title
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: ZudevPalette.textPrimary
        }
    }

    Rectangle {
        visible: button.shortcutLabel !== ""
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: badge.implicitWidth + 12
        height: badge.implicitHeight + 4
        radius: height / 2
        color: button.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.10)

        Text {
            id: badge
            anchors.centerIn: parent
            text: button.shortcutLabel
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: ZudevPalette.textTertiary
        }
    }
}
