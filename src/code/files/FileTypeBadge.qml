import QtQuick
import Zudev

// The small square picture of a file: a swift or markdown mark, a lettered badge for a few
// languages, else the file's symbol in the secondary text colour.
Item {
    id: badge

    property string path
    property real side: 14

    readonly property var content: FileTypeBadges.content(path, side)

    implicitWidth: side
    implicitHeight: side
    width: side
    height: side
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        visible: badge.content.kind === "label"
        radius: badge.content.cornerRadius
        color: badge.content.background ?? "transparent"
    }

    SymbolImage {
        anchors.fill: parent
        visible: badge.content.kind === "swift" || badge.content.kind === "symbol"
        symbol: visible ? badge.content.text : ""
        size: badge.content.fontSize
        font.weight: Font.Medium
        color: badge.content.kind === "swift" ? badge.content.foreground : ZudevPalette.textSecondary
    }

    Text {
        anchors.fill: parent
        visible: badge.content.kind === "label" || badge.content.kind === "markdown"
        // The markdown mark goes through the string table; a language label is shown as is.
        text: badge.content.kind === "markdown" ? qsTr("M↓") : (visible ? badge.content.text : "")
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: badge.content.fontSize
        font.bold: badge.content.bold
        font.family: badge.content.monospaced ? "monospace" : Qt.application.font.family
        color: badge.content.foreground ?? ZudevPalette.textSecondary
    }
}
