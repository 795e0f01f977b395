import QtQuick
import QtQuick.Controls.Basic

// The tip ToolTipText makes while it is wanted, its words drawn as plain text.
ToolTip {
    id: tip

    // Shown once made, so the delay runs from the first wish.
    Component.onCompleted: visible = true

    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.palette.toolTipText
    }
}
