import QtQuick
import Zudev

// The usage lines of one account in the profile popover: a message, or per window its label and
// remaining share, a bar tinted by what is left, and the reset time; Claude adds its measure time.
Column {
    id: readout

    required property var lines // PrimaryNavigationRailState.usageDetails
    required property PrimaryNavigationRailState rail
    readonly property bool dark: ZudevPalette.dark

    spacing: 5

    Repeater {
        model: readout.lines

        Column {
            id: line
            required property var modelData

            width: readout.width
            spacing: 5

            Text {
                visible: line.modelData.kind !== "window"
                width: parent.width
                textFormat: Text.PlainText
                text: line.modelData.text || ""
                wrapMode: Text.Wrap
                font.pixelSize: line.modelData.kind === "measure" ? 10 : 11
                color: ZudevPalette.textSecondary
            }

            Item {
                visible: line.modelData.kind === "window"
                width: parent.width
                height: visible ? remaining.implicitHeight : 0

                Text {
                    textFormat: Text.PlainText
                    text: line.modelData.label || ""
                    font.pixelSize: 11
                    color: ZudevPalette.textSecondary
                }

                Text {
                    id: remaining
                    anchors.right: parent.right
                    textFormat: Text.PlainText
                    text: line.modelData.remainingText || ""
                    font.pixelSize: 11
                    color: ZudevPalette.textSecondary
                }
            }

            Rectangle {
                visible: line.modelData.kind === "window"
                width: parent.width
                height: visible ? 4 : 0
                radius: 2
                color: ZudevPalette.overlay(0.08)

                Rectangle {
                    width: parent.width * (line.modelData.remaining || 0) / 100
                    height: parent.height
                    radius: 2
                    color: readout.rail.usageTint(line.modelData.remaining || 0, readout.dark)
                }
            }

            Text {
                visible: line.modelData.kind === "window" && (line.modelData.resetText || "") !== ""
                width: parent.width
                textFormat: Text.PlainText
                text: line.modelData.resetText || ""
                font.pixelSize: 10
                color: ZudevPalette.textSecondary
            }
        }
    }
}
