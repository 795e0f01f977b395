import QtQuick
import Zudev

// What stands before a hunk: how many unchanged lines it hides, or a 1-point strip for none.
Item {
    id: bar

    property int count

    implicitHeight: count < 1 ? 1 : 36

    Rectangle {
        visible: bar.count >= 1
        anchors.fill: parent
        anchors.leftMargin: 3
        anchors.rightMargin: 3
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        radius: 12
        color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"

        Text {
            anchors.fill: parent
            anchors.leftMargin: 10
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
            text: bar.count < 1 ? "" : (ZudevApp.language, ZudevApp.format(DiffWidgets.omissionKey(bar.count), [bar.count]))
            font.pixelSize: 12
            color: ZudevPalette.textSecondary
        }
    }
}
