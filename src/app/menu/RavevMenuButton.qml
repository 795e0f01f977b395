import QtQuick
import Zudev

// A button whose label the caller supplies and which opens a menu panel below it.
// items: [{title, symbol, selected, disabled, destructive, separatorBefore, action}]
Item {
    id: button

    property var items: []
    default property alias label: labelHolder.data
    readonly property alias menu: menuState

    implicitWidth: labelHolder.childrenRect.width
    implicitHeight: labelHolder.childrenRect.height
    // A stop of the dialogs' Tab, where Return and Space open the menu; a caller names it.
    activeFocusOnTab: true
    Accessible.role: Accessible.ButtonMenu

    RavevMenuState {
        id: menuState
        items: button.items
    }

    Item {
        id: labelHolder
        anchors.fill: parent
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: menuState.toggle()
    }

    // Made when the menu opens: a list of rows with a button each (a review's file headers)
    // would otherwise make a popup per row before showing any.
    Loader {
        active: menuState.isPresented
        sourceComponent: InstantPopover {
            anchorItem: button
            arrowEdge: Qt.BottomEdge
            isPresented: button.menu.isPresented
            onDismissed: button.menu.isPresented = false
            contentAddress: "RavevMenuPanel.qml"
            contentProperties: ({menuState: button.menu})
        }
    }
}
