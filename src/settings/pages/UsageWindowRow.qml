import QtQuick
import Zudev

// One rate-limit window: its name and share left, the bar, and when it resets.
Column {
    id: root

    required property var row
    readonly property bool dark: ZudevPalette.dark

    spacing: 7

    Item {
        width: parent.width
        height: 16

        Text {
            textFormat: Text.PlainText
            text: root.row.label
            font.pixelSize: 12
            font.weight: Font.Medium
            color: ZudevPalette.textPrimary
        }

        Text {
            anchors.right: parent.right
            textFormat: Text.PlainText
            text: root.row.shareText
            font.pixelSize: 12
            font.weight: Font.Medium
            color: ZudevPalette.textPrimary
        }
    }

    Rectangle {
        width: parent.width
        height: 5
        radius: 2.5
        color: ZudevPalette.overlay(0.08)
        Accessible.role: Accessible.ProgressBar
        Accessible.name: root.row.barAccessibility

        Rectangle {
            width: root.row.past ? 0 : parent.width * root.row.shown / 100
            height: parent.height
            radius: 2.5
            color: root.row.barColor === "red" ? (root.dark ? Qt.rgba(1, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1))
                 : root.row.barColor === "orange" ? "orange"
                 : root.row.barColor === "blue" ? Qt.rgba(0, 122 / 255, 214 / 255, 1)
                 : ZudevPalette.textTertiary
        }
    }

    Item {
        width: parent.width
        height: 14

        Row {
            spacing: 5

            SymbolImage {
                visible: root.row.resetSymbol !== ""
                symbol: root.row.resetSymbol
                size: 10
                color: ZudevPalette.textTertiary
            }

            Text {
                textFormat: Text.PlainText
                text: root.row.resetText
                font.pixelSize: 10
                color: ZudevPalette.textTertiary
            }
        }

        Text {
            anchors.right: parent.right
            textFormat: Text.PlainText
            text: root.row.resetDate
            font.pixelSize: 10
            color: ZudevPalette.textTertiary
        }
    }
}
