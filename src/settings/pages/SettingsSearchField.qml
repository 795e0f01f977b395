import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The settings' search field: a magnifier, a buffered field and, while the text holds
// anything, a clear button. The owner writes edits back: onEdited: (text) => state.query = text
Rectangle {
    id: root

    property string text
    property string placeholder

    signal edited(string text)

    implicitWidth: 200
    height: 34
    radius: 12
    color: Qt.rgba(ZudevPalette.textPrimary.r, ZudevPalette.textPrimary.g, ZudevPalette.textPrimary.b, 0.055)
    border.width: 1
    border.color: ZudevPalette.overlay(0.08)

    SymbolImage {
        id: glass
        x: 11
        anchors.verticalCenter: parent.verticalCenter
        symbol: "magnifyingglass"
        size: 12
        color: ZudevPalette.textSecondary
    }

    BufferedTextField {
        id: field
        objectName: "settingsSearchInput"
        anchors.left: glass.right
        anchors.leftMargin: 8
        anchors.right: clear.visible ? clear.left : parent.right
        anchors.rightMargin: clear.visible ? 8 : 11
        anchors.verticalCenter: parent.verticalCenter
        value: root.text
        placeholder: qsTr(root.placeholder)
        font.pixelSize: 12
        color: ZudevPalette.textPrimary
        placeholderTextColor: ZudevPalette.textTertiary
        background: null
        leftPadding: 0
        rightPadding: 0
        onPublished: (text) => root.edited(text)
    }

    SymbolImage {
        id: clear
        anchors.right: parent.right
        anchors.rightMargin: 11
        anchors.verticalCenter: parent.verticalCenter
        visible: root.text !== ""
        symbol: "xmark.circle.fill"
        size: 12
        color: ZudevPalette.textTertiary
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Effacer la recherche")
        ToolTip.visible: clearArea.containsMouse
        ToolTip.text: qsTr("Effacer la recherche")

        MouseArea {
            id: clearArea
            anchors.fill: parent
            anchors.margins: -4
            hoverEnabled: true
            onClicked: root.edited("")
        }
    }
}
