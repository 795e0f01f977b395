import QtQuick
import Zudev

// The number of a diff line beside its accent strip; while the line is hovered or its editor
// is open, the "+" that opens the comment editor takes the number's place.
DiffGutterPaint {
    id: gutter

    property string accessibilityLabel

    width: 52
    height: 22
    dark: ZudevPalette.dark
    primary: ZudevPalette.textPrimary
    tertiary: ZudevPalette.textTertiary

    // The action stays for screen readers whether or not the "+" shows.
    Accessible.role: Accessible.Button
    Accessible.name: gutter.accessibilityLabel
    Accessible.onPressAction: gutter.comment()
}
