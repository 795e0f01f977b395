import QtQuick
import Zudev

// One project or chat of the search palette: icon, title, and the detail on the right.
Item {
    id: row

    required property string icon
    required property string title
    required property string detail
    required property bool selected
    readonly property bool dark: ZudevPalette.dark

    signal activated()

    height: 35
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: selected ? qsTr("Sélectionné") : ""
    Accessible.onPressAction: row.activated()

    Rectangle {
        anchors.fill: parent
        radius: 12
        visible: row.selected || cursor.hovered
        color: row.selected ? (row.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.05))
                            : ZudevPalette.overlay(row.dark ? 0.07 : 0.10)
    }

    SymbolImage {
        id: symbol
        x: 10
        width: 20
        anchors.verticalCenter: parent.verticalCenter
        symbol: row.icon
        size: 12
        color: ZudevPalette.textSecondary
    }

    Text {
        anchors.left: symbol.right
        anchors.leftMargin: 10
        anchors.right: detailText.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        textFormat: Text.PlainText
        maximumLineCount: 1
        elide: Text.ElideRight
        font.pixelSize: 12
        color: ZudevPalette.textPrimary
    }

    Text {
        id: detailText
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, parent.width * 0.4)
        text: row.detail
        textFormat: Text.PlainText
        maximumLineCount: 1
        elide: Text.ElideMiddle
        font.pixelSize: 11
        color: ZudevPalette.textTertiary
    }

    PointerCursor { id: cursor }

    TapHandler { onTapped: row.activated() }
}
