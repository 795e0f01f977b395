import QtQuick
import Zudev

// A settings page's heading: the title at 24 semibold over its subtitle.
Column {
    property string title
    property string subtitle

    spacing: 7

    Text {
        textFormat: Text.PlainText
        text: qsTr(parent.title)
        font.pixelSize: 24
        font.weight: Font.DemiBold
        color: ZudevPalette.textPrimary
    }

    Text {
        width: parent.width
        textFormat: Text.PlainText
        text: qsTr(parent.subtitle)
        font.pixelSize: 12
        wrapMode: Text.Wrap
        color: ZudevPalette.textSecondary
    }
}
