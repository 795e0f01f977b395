import QtQuick
import Zudev

// Slot for the finished turn's activity summary (the post-run disclosure): until it lands, a
// line that opens and closes the turn's steps.
Item {
    id: slot

    required property ChatColumnState column
    property string turnID
    property var changes

    implicitHeight: 32

    Row {
        anchors.verticalCenter: parent.verticalCenter
        x: 3
        spacing: 8
        SymbolImage {
            width: 15
            symbol: "clock.arrow.circlepath"
            size: 12
            color: ZudevPalette.textTertiary
        }
        Text {
            text: qsTr("Activité")
            font.pixelSize: 12
            color: ZudevPalette.textTertiary
        }
        SymbolImage {
            symbol: "chevron.right"
            size: 10
            color: ZudevPalette.textTertiary
        }
    }

    TapHandler {
        onTapped: slot.column.toggleActivity(slot.turnID)
    }
}
