import QtQuick
import Zudev

// The activity rail floating over the window's top-trailing corner when the window is too
// narrow for it inline. A tap outside the card closes it.
Item {
    id: overlay

    required property ContentViewState view

    visible: view.compactRailShown

    DialogFocus { target: card }

    MouseArea {
        anchors.fill: parent
        onClicked: overlay.view.closeCompactRail()
    }

    Rectangle {
        // A soft shadow below the card, drawn without effects.
        x: card.x
        y: card.y + 10
        width: card.width
        height: card.height
        radius: 12
        color: Qt.rgba(0, 0, 0, 0.12)
    }

    Rectangle {
        id: card
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: 54
        width: 300
        height: Math.min(loader.item ? loader.item.implicitHeight : 0, overlay.height - 66)
        radius: 12
        clip: true
        color: ZudevPalette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"

        RebuildingLoader {
            id: loader
            anchors.fill: parent
            active: overlay.visible
            identity: overlay.view.selectedThreadID
            address: Qt.resolvedUrl("ActivityCards.qml")
            initialProperties: () => ({view: overlay.view, cardWidth: 300,
                                       compactMaxHeight: Qt.binding(() => overlay.view.compactRailMaxHeight),
                                       beforeAgentTree: () => overlay.view.closeCompactRail()})
        }
    }
}
