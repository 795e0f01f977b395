import QtQuick
import QtQuick.Controls.Basic
import Zudev

// An open action's detail: its heading, its text (scrolling past 180 points, selectable) and
// its outcome at the trailing edge.
Rectangle {
    id: box

    property string heading
    property string text
    property bool monospaced: false
    property string statusText
    property bool statusFailed: false

    objectName: "activity-detail"
    implicitHeight: content.implicitHeight + 20
    radius: 12
    color: ZudevPalette.dark ? Qt.rgba(43 / 255, 43 / 255, 43 / 255, 1) : "white"
    border.width: 0.75
    border.color: ZudevPalette.overlay(0.08)

    Column {
        id: content
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 8

        Text {
            textFormat: Text.PlainText
            text: box.heading
            font.pixelSize: 11
            color: ZudevPalette.textTertiary
        }

        ScrollView {
            id: scroller
            width: parent.width
            height: Math.min(180, detailText.implicitHeight)
            clip: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: detailText.implicitHeight > 180 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            TextEdit {
                id: detailText
                objectName: "activity-detail-text"
                width: scroller.availableWidth
                text: box.text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.family: box.monospaced ? "monospace" : Qt.application.font.family
                font.pixelSize: box.monospaced ? 11 : 12
                color: ZudevPalette.textSecondary
                selectionColor: ZudevPalette.overlay(0.2)
            }
        }

        Text {
            visible: box.statusText !== ""
            width: parent.width
            horizontalAlignment: Text.AlignRight
            textFormat: Text.PlainText
            text: box.statusText
            font.pixelSize: 11
            color: box.statusFailed ? ZudevPalette.changeCountDeletion(ZudevPalette.dark) : ZudevPalette.textTertiary
        }
    }
}
