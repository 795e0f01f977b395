import QtQuick
import Zudev

// The hover fill behind a clickable row of the change rail; the row's whole frame takes the
// pointer and a click.
Item {
    id: highlight

    property string accessibleName
    property string accessibleDescription
    property string toolTip
    signal clicked()

    anchors.fill: parent
    z: -1

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.description: accessibleDescription
    Accessible.onPressAction: highlight.clicked()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: !area.containsMouse ? "transparent"
             : ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.1)
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: highlight.clicked()
    }

    ToolTipArea {
        text: highlight.toolTip
        visible: highlight.toolTip.length > 0
    }
}
