import QtQuick
import Zudev

// The inline activity rail: its 8-point resize handle, then the chat's change rail card above
// its agent tree card, padded 12 at the top and the trailing edge.
Item {
    id: rail

    required property ContentViewState view
    property bool active: true

    ResizeHandle {
        id: handle
        width: 8
        height: parent.height
        Accessible.role: Accessible.Separator
        Accessible.name: qsTr("Redimensionner l’activité")
        Accessible.description: rail.view.pointsText(rail.view.displayedRailWidth)
        Accessible.onIncreaseAction: rail.view.stepRailWidth(1)
        Accessible.onDecreaseAction: rail.view.stepRailWidth(-1)
        onChange: (delta) => rail.view.railDragChanged(delta)
        onEnd: (delta) => rail.view.railDragEnded(delta)
    }

    RebuildingLoader {
        x: 8
        y: 12
        width: rail.view.displayedRailWidth
        height: parent.height - 12
        active: rail.active
        identity: rail.view.selectedThreadID
        address: Qt.resolvedUrl("ActivityCards.qml")
        initialProperties: () => ({view: rail.view,
                                   cardWidth: Qt.binding(() => rail.view.displayedRailWidth),
                                   compactMaxHeight: Qt.binding(() => rail.view.inlineRailCompactMaxHeight)})
    }
}
