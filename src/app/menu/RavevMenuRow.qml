import QtQuick
import Zudev

// One row of an open menu panel: symbol, title on one line, check mark when selected.
Item {
    id: row

    required property var entry
    readonly property bool dark: ZudevPalette.dark
    readonly property color foreground: entry.destructive
        ? (dark ? Qt.rgba(255 / 255, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1))
        : ZudevPalette.textPrimary

    signal chosen()

    height: 32
    opacity: entry.disabled ? 0.42 : 1
    Accessible.role: Accessible.MenuItem
    Accessible.name: entry.title
    Accessible.checked: entry.selected

    Rectangle {
        anchors.fill: parent
        radius: 12
        visible: hover.hovered
        color: ZudevPalette.overlay(row.dark ? 0.07 : 0.10)
    }

    SymbolImage {
        id: symbol
        visible: row.entry.symbol !== ""
        x: 10
        width: 18
        anchors.verticalCenter: parent.verticalCenter
        symbol: row.entry.symbol
        size: 13
        color: row.foreground
    }

    Text {
        anchors.left: symbol.visible ? symbol.right : parent.left
        anchors.leftMargin: 10
        anchors.right: check.visible ? check.left : parent.right
        anchors.rightMargin: check.visible ? 8 : 10
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        text: row.entry.title
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 12
        color: row.foreground
    }

    SymbolImage {
        id: check
        visible: row.entry.selected
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        symbol: "checkmark"
        size: 11
        font.weight: Font.DemiBold
        color: row.foreground
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }

    TapHandler {
        enabled: !row.entry.disabled
        onTapped: row.chosen()
    }
}
