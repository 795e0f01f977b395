import QtQuick
import Zudev

// "AVANT" over the old column, "APRÈS" over the new one; it scrolls away with the rows.
Rectangle {
    id: header

    required property real rowWidth
    readonly property int hunkEntry: -1

    width: 2 * rowWidth + 1
    height: 29
    color: Qt.rgba(ZudevPalette.textPrimary.r, ZudevPalette.textPrimary.g, ZudevPalette.textPrimary.b, 0.045)

    Row {
        anchors.fill: parent
        spacing: 1
        Repeater {
            model: [qsTr("AVANT"), qsTr("APRÈS")]
            Text {
                required property string modelData
                width: header.rowWidth
                height: 29
                leftPadding: 12
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                text: modelData
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: ZudevPalette.textSecondary
            }
        }
    }
}
