import QtQuick
import Zudev

// The number of a diff line beside its accent strip; while the line is hovered or its editor
// is open, the "+" that opens the comment editor takes the number's place.
DiffGutterPaint {
    id: gutter

    property bool hovered
    property bool isEditing
    property string accessibilityLabel
    readonly property bool showsButton: DiffWidgets.showsCommentButton(number >= 0, hovered, isEditing)

    width: 52
    height: 22
    dark: ZudevPalette.dark
    primary: ZudevPalette.textPrimary
    tertiary: ZudevPalette.textTertiary
    numberShown: DiffWidgets.numberOpacity(hovered, isEditing) > 0
    buttonShown: showsButton

    // The action stays for screen readers whether or not the "+" shows.
    Accessible.role: Accessible.Button
    Accessible.name: gutter.accessibilityLabel
    Accessible.onPressAction: gutter.comment()
}
