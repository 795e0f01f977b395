import QtQuick
import Zudev

// A tab whose page is not part of this window yet.
Column {
    property string title

    spacing: 7

    Text {
        textFormat: Text.PlainText
        text: qsTr(parent.title)
        font.pixelSize: 24
        font.weight: Font.DemiBold
        color: ZudevPalette.textPrimary
    }

    Text {
        text: qsTr("Cette page arrive bientôt.")
        font.pixelSize: 12
        color: ZudevPalette.textSecondary
    }
}
