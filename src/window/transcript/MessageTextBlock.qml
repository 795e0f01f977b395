import QtQuick
import Zudev

// A read-only, selectable text of the transcript. Its document is filled from C++ as plain
// characters with formats set on them: an agent's text is never read as markup.
TextEdit {
    id: edit

    property string source
    // False while an answer streams and for user messages: the text shows as written.
    property bool formatted: true
    property real lineSpacing: 0

    readOnly: true
    selectByMouse: true
    selectByKeyboard: true
    activeFocusOnPress: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    color: ZudevPalette.textPrimary
    selectionColor: Qt.rgba(51 / 255, 156 / 255, 1, 0.35)
    selectedTextColor: color

    onLinkActivated: (link) => LinkOpener.open(link)

    MessageTextFormatter {
        document: edit.textDocument
        text: edit.source
        formatted: edit.formatted
        lineSpacing: edit.lineSpacing
        linkColor: Qt.rgba(51 / 255, 156 / 255, 1, 1)
        codeBackground: ZudevPalette.overlay(0.07)
    }

    HoverHandler {
        cursorShape: edit.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}
