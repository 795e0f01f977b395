import QtQuick
import QtQuick.Controls.Basic

// The tooltip of the item it sits in, shown after a short rest of the pointer. Its words are
// often a title or a path the app did not write, so they are drawn as plain text.
ToolTip {
    id: tip

    property bool shown: false

    visible: shown && text !== ""
    delay: 600

    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.palette.toolTipText
    }
}
