import QtQuick
import Zudev

// The text of a diff line within its row: only the part in the viewport is drawn, and a drag
// selects across rows of the same list. The item places itself in its cell as the list scrolls
// sideways.
DiffLineText {
    required list
    required source
    required rowWidth

    height: 22
    dark: ZudevPalette.dark
}
