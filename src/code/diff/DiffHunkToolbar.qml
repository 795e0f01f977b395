import QtQuick
import Zudev

// Previous and next hunk, and which hunk is current.
Rectangle {
    id: toolbar

    property int count
    property int shownIndex

    signal jump(int step)

    implicitHeight: 30
    color: ZudevPalette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"

    Row {
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 7

        DiffIconButton {
            objectName: "previousHunk"
            symbol: "chevron.up"
            label: qsTr("Bloc précédent")
            help: label
            onClicked: toolbar.jump(-1)
        }
        Text {
            objectName: "hunkPosition"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: (ZudevApp.language, ZudevApp.format("Bloc %lld / %lld", [toolbar.shownIndex, toolbar.count]))
            font.pixelSize: 10
            font.weight: Font.Medium
            font.family: "monospace"
            color: ZudevPalette.textSecondary
        }
        DiffIconButton {
            objectName: "nextHunk"
            symbol: "chevron.down"
            label: qsTr("Bloc suivant")
            help: label
            onClicked: toolbar.jump(1)
        }
    }
}
