import QtQuick
import QtQuick.Controls.Basic
import Zudev

// An action (or a group of actions): symbol, one-line title and chevron; a click opens it. An
// open action shows its detail box under it.
Column {
    id: action

    required property ActivityTimelineState timeline
    property string itemID
    property bool isGroup: false
    property string text
    property string symbol
    property bool expanded: false
    property string accessibleValue
    property string detail
    property string detailHeading
    property bool monospaced: false
    property string statusText
    property bool statusFailed: false

    spacing: 4

    Item {
        id: button
        objectName: "activity-row:" + action.itemID
        width: parent.width
        height: Math.max(action.isGroup ? 28 : 24, label.implicitHeight)
        Accessible.role: Accessible.Button
        Accessible.name: action.text
        Accessible.description: action.accessibleValue
        Accessible.onPressAction: action.timeline.toggle(action.itemID)

        Rectangle {
            anchors.fill: parent
            radius: 12
            visible: action.timeline.hoveredID === action.itemID
            color: ZudevPalette.overlay(ZudevPalette.dark ? 0.07 : 0.10)
        }

        Row {
            id: label
            x: 3
            width: parent.width - 6
            anchors.verticalCenter: parent.verticalCenter
            spacing: 9

            SymbolImage {
                width: 14
                anchors.verticalCenter: parent.verticalCenter
                symbol: action.symbol
                size: 12
                color: ZudevPalette.textTertiary
            }

            Text {
                id: title
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, label.width - 14 - 9 - 10 - 9)
                text: action.text
                textFormat: Text.PlainText
                font.pixelSize: 13
                maximumLineCount: action.isGroup ? 2 : 1
                wrapMode: action.isGroup ? Text.Wrap : Text.NoWrap
                elide: Text.ElideRight
                color: ZudevPalette.textTertiary
            }

            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                symbol: action.expanded ? "chevron.down" : "chevron.right"
                size: 10
                font.weight: Font.Medium
                color: ZudevPalette.textTertiary
            }
        }

        HoverHandler {
            cursorShape: Qt.PointingHandCursor
            onHoveredChanged: action.timeline.setHovered(action.itemID, hovered)
        }

        TapHandler {
            onTapped: action.timeline.toggle(action.itemID)
        }
    }

    Loader {
        active: !action.isGroup && action.expanded
        visible: active
        width: parent.width
        sourceComponent: ActivityDetail {
            heading: action.detailHeading
            text: action.detail
            monospaced: action.monospaced
            statusText: action.statusText
            statusFailed: action.statusFailed
        }
    }
}
