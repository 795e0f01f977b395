import QtQuick
import Zudev

// The composer's multi-line editor: the text area, its controller and the placeholder drawn
// above it. It grows with its text up to `maxVisibleLines` (its `wantedHeight`), then scrolls.
// Qt Quick has no spell checker, so the editor checks no spelling.
Item {
    id: editor

    // The caller's text: the editor follows it, and reports its own through draftChanged.
    property string text
    property int resetToken
    property real fontSize: 13
    property int maxVisibleLines: 12
    property string placeholder
    property string accessibilityLabel: placeholder
    property bool editable: true
    // Functions answering true when the slash menu took the key.
    property var slashArrow
    property var slashEscape

    readonly property alias controller: controller
    readonly property alias textArea: area
    readonly property real wantedHeight: controller.height

    signal submit()
    signal draftChanged(string text)
    signal pasteAttachment(url url, bool selection)
    signal largeTextPaste(string text)

    Flickable {
        id: flickable
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        contentWidth: width
        contentHeight: area.contentHeight

        // A plain text edit rather than the controls' text area, so that the new-chat screen
        // shows before the controls' module has loaded. It fills the editor however short its
        // text, and keeps its cursor in sight as the text scrolls.
        TextEdit {
            id: area
            objectName: "composerTextArea"
            width: flickable.width
            height: Math.max(flickable.height, contentHeight)
            activeFocusOnTab: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            selectByMouse: true
            persistentSelection: true
            readOnly: !editor.editable
            font.pixelSize: editor.fontSize
            color: ZudevPalette.dark ? Qt.rgba(212 / 255, 212 / 255, 212 / 255, 1) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 1)
            selectionColor: ZudevPalette.overlay(0.2)
            selectedTextColor: color
            Accessible.role: Accessible.EditableText
            Accessible.name: editor.accessibilityLabel
            onCursorRectangleChanged: {
                const top = cursorRectangle.y
                const bottom = top + cursorRectangle.height
                if (top < flickable.contentY)
                    flickable.contentY = top
                else if (bottom > flickable.contentY + flickable.height)
                    flickable.contentY = bottom - flickable.height
            }
        }
    }

    // The bar comes with the first text taller than the editor (laid out, and by more than a
    // rounding), then stays: it shows itself only while the text scrolls.
    OnDemandLoader {
        wanted: flickable.height > 0 && flickable.contentHeight > flickable.height + 1
        keep: true
        address: "ComposerEditorScrollBar.qml"
        initialProperties: ({flickable: flickable})
    }

    Text {
        width: parent.width
        visible: editor.text === "" && area.text === "" && !area.preeditText
        textFormat: Text.PlainText
        text: editor.placeholder
        elide: Text.ElideRight
        font.pixelSize: editor.fontSize
        color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.17) : ZudevPalette.textTertiary
        Accessible.ignored: true
    }

    ComposerEditorController {
        id: controller
        textArea: area
        text: editor.text
        resetToken: editor.resetToken
        maxVisibleLines: editor.maxVisibleLines
        slashArrow: editor.slashArrow
        slashEscape: editor.slashEscape
        onSubmit: editor.submit()
        onDraftChanged: (text) => editor.draftChanged(text)
        onPasteAttachment: (url, selection) => editor.pasteAttachment(url, selection)
        onLargeTextPaste: (text) => editor.largeTextPaste(text)
    }

    // The first time it is shown the editor takes the keyboard.
    Component.onCompleted: Qt.callLater(area.forceActiveFocus)
}
