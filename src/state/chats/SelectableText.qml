import QtQuick
import Zudev

// A read-only text the user can select and copy, always plain: agents write these words. With
// `maximumLines` above 0 it shows at most that many lines (the rest is cut off, not elided).
TextEdit {
    id: edit

    property int maximumLines: 0

    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.PlainText
    font.pixelSize: 11
    selectionColor: Qt.rgba(0.2, 0.5, 1, 0.35)
    selectedTextColor: color
    height: maximumLines > 0 ? Math.min(contentHeight, maximumLines * fontMetrics.height) : contentHeight
    clip: maximumLines > 0

    FontMetrics {
        id: fontMetrics
        font: edit.font
    }
}
