import QtQuick
import Zudev

// The number of a diff line beside its accent strip; while the line is hovered or its editor
// is open, the "+" that opens the comment editor takes the number's place.
Item {
    id: gutter

    property int number: -1
    property string kind: "context"
    property bool hovered
    property bool isEditing
    property string accessibilityLabel
    readonly property bool dark: ZudevPalette.dark
    readonly property color accent: DiffWidgets.gutterAccent(kind, dark, ZudevPalette.textTertiary)
    readonly property bool showsButton: DiffWidgets.showsCommentButton(number >= 0, hovered, isEditing)

    signal comment()

    width: 52
    height: 22

    Rectangle {
        width: 3
        height: 22
        color: gutter.kind === "addition" || gutter.kind === "deletion" ? gutter.accent : "transparent"
    }
    Rectangle {
        x: 3
        width: 49
        height: 22
        color: DiffWidgets.gutterBackground(gutter.kind, gutter.dark, ZudevPalette.textPrimary)
        // The action stays for screen readers whether or not the "+" shows.
        Accessible.role: Accessible.Button
        Accessible.name: gutter.accessibilityLabel
        Accessible.onPressAction: gutter.comment()

        Text {
            anchors.fill: parent
            anchors.rightMargin: 8
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
            text: gutter.number >= 0 ? String(gutter.number) : ""
            font.family: "monospace"
            font.pixelSize: 13
            color: gutter.accent
            opacity: DiffWidgets.numberOpacity(gutter.hovered, gutter.isEditing)
        }
        // Made while it shows: every line of a long diff has a gutter.
        Loader {
            active: gutter.showsButton
            x: 5
            width: 16
            height: 22
            sourceComponent: DiffIconButton {
                symbol: "plus.circle.fill"
                symbolSize: 12
                color: gutter.accent
                label: gutter.accessibilityLabel
                onClicked: gutter.comment()
            }
        }
    }
}
