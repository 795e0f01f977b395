import QtQuick
import QtQuick.Controls
import Zudev

// A file's coloured text, read-only, with line numbers; scrolls both ways. The text item draws
// only the visible rows; a spinner stands in until the lines of the current revision are cut.
Rectangle {
    id: view

    property var styled: ""
    property string revision
    property int maxColumns: 0
    property bool dark: ZudevPalette.dark
    property real gutterWidth: 58
    property real lineHeight: 19
    readonly property alias ready: text.ready
    readonly property alias textItem: text
    readonly property alias flickable: flick

    color: dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
    clip: true

    Flickable {
        id: flick
        anchors.fill: parent
        visible: text.ready
        contentWidth: text.contentWidth
        contentHeight: text.contentHeight
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.HorizontalAndVerticalFlick
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }

        SourceTextItem {
            id: text
            // The item follows the view: it covers the visible area and draws what lies there.
            x: flick.contentX
            y: flick.contentY
            width: flick.width
            height: flick.height
            scrollX: flick.contentX
            scrollY: flick.contentY
            viewportWidth: flick.width
            styled: view.styled
            revision: view.revision
            maxColumns: view.maxColumns
            gutterWidth: view.gutterWidth
            lineHeight: view.lineHeight
            dark: view.dark
            textColor: ZudevPalette.textPrimary
            numberColor: ZudevPalette.textTertiary
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Code source")
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        width: 24
        height: 24
        running: !text.ready
        visible: running
    }
}
