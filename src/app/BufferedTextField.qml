import QtQuick
import QtQuick.Controls.Basic
import Zudev

// A one-line field that writes to its owner once per pause of typing. The owner binds `value`
// to its text and writes `published` texts back: value: owner.query; onPublished: (text) => owner.query = text
TextField {
    id: field

    property string value
    property string placeholder
    property int delayMilliseconds: 180
    property bool focusOnAppear: false

    signal published(string text)

    // Writes the draft to the owner at once.
    function publish() { buffer.publish() }

    placeholderText: placeholder
    placeholderTextColor: ZudevPalette.textTertiary
    Accessible.name: placeholder
    text: buffer.draft
    onTextEdited: buffer.draft = text
    onAccepted: buffer.publish()
    onActiveFocusChanged: if (!activeFocus) buffer.publish()
    Component.onCompleted: if (focusOnAppear) Qt.callLater(field.forceActiveFocus)
    Component.onDestruction: buffer.publish()

    BufferedTextFieldState {
        id: buffer
        text: field.value
        delayMilliseconds: field.delayMilliseconds
        onPublished: (text) => field.published(text)
    }
}
