import QtQuick
import Zudev

// The current value of a setting as a small field with a chevron; the menu picks another one.
// options: [{value, title}]; the caller writes the chosen value: onActivated: (value) => setting = value
Item {
    id: menu

    property var options: []
    property var selection
    property string accessibilityLabel
    readonly property bool dark: ZudevPalette.dark
    readonly property alias menu: menuState

    signal activated(var value)

    implicitWidth: title.implicitWidth + chevron.width + 8 + 4 + 22
    implicitHeight: 31
    Accessible.role: Accessible.ComboBox
    Accessible.name: accessibilityLabel

    RavevSelectionMenuState {
        id: menuState
        options: menu.options
        selection: menu.selection
        accessibilityLabel: menu.accessibilityLabel
        onChosen: (value) => menu.activated(value)
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: menu.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 0.7
        border.color: ZudevPalette.overlay(0.08)
    }

    Text {
        id: title
        anchors.left: parent.left
        anchors.leftMargin: 11
        anchors.right: chevron.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        text: menuState.shownTitle
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 12
        color: ZudevPalette.textSecondary
    }

    SymbolImage {
        id: chevron
        anchors.right: parent.right
        anchors.rightMargin: 11
        anchors.verticalCenter: parent.verticalCenter
        symbol: "chevron.down"
        size: 9
        font.weight: Font.DemiBold
        color: ZudevPalette.textSecondary
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: menuState.toggle()
    }

    InstantPopover {
        anchorItem: menu
        arrowEdge: Qt.BottomEdge
        isPresented: menuState.isPresented
        onDismissed: menuState.isPresented = false

        // Made on opening, where the panel's own property would shadow the state's id.
        RavevMenuPanel {
            menuState: menu.menu
        }
    }
}
