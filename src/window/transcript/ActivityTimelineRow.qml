import QtQuick
import QtQuick.Controls.Basic
import Zudev

// One display item of a timeline: reading text, an action row, or a group row whose open list
// scrolls within its estimated height.
Column {
    id: row

    required property ActivityTimelineState timeline
    required property string itemID
    required property bool isGroup
    required property string kind
    required property string text
    required property string symbol
    required property bool expanded
    required property string accessibleValue
    required property string detail
    required property string detailHeading
    required property bool monospaced
    required property string statusText
    required property bool statusFailed
    required property real groupHeight
    required property var groupEvents
    property real fontSize: 14

    spacing: isGroup ? 3 : 4

    // A message or the agent's reasoning: reading text, not clickable.
    Text {
        visible: !row.isGroup && row.kind !== "tool"
        width: parent.width
        topPadding: 8
        bottomPadding: 8
        text: visible ? row.text : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: row.kind === "reasoning" ? Math.max(row.fontSize - 1, 13) : row.fontSize
        lineHeightMode: Text.FixedHeight
        lineHeight: font.pixelSize * 1.2 + row.fontSize * 0.36
        color: row.kind === "reasoning" ? ZudevPalette.textSecondary : ZudevPalette.textPrimary
    }

    ActivityActionRow {
        visible: row.isGroup || row.kind === "tool"
        width: parent.width
        timeline: row.timeline
        itemID: row.itemID
        isGroup: row.isGroup
        text: row.text
        symbol: row.symbol
        expanded: row.expanded
        accessibleValue: row.accessibleValue
        detail: row.detail
        detailHeading: row.detailHeading
        monospaced: row.monospaced
        statusText: row.statusText
        statusFailed: row.statusFailed
    }

    Loader {
        active: row.isGroup && row.expanded
        visible: active
        width: parent.width
        height: active ? row.groupHeight : 0
        opacity: active ? 1 : 0
        Behavior on opacity {
            NumberAnimation {
                duration: ZudevMotion.basic.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: ZudevMotion.basic.bezierCurve
            }
        }

        sourceComponent: ListView {
            objectName: "activity-group-list"
            clip: true
            leftMargin: 16
            spacing: 3
            boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
            model: row.groupEvents
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; visible: parent.contentHeight > parent.height }

            delegate: ActivityActionRow {
                required property var modelData
                width: ListView.view.width - 16
                timeline: row.timeline
                itemID: modelData.itemID
                isGroup: false
                text: modelData.text
                symbol: modelData.symbol
                expanded: modelData.expanded
                accessibleValue: modelData.accessibleValue
                detail: modelData.detail
                detailHeading: modelData.detailHeading
                monospaced: modelData.monospaced
                statusText: modelData.statusText
                statusFailed: modelData.statusFailed
            }
        }
    }
}
