import QtQuick
import QtQuick.Controls.Basic
import Zudev

// A fenced code block: a header with the language and a copy button, then the code in a fixed
// face that scrolls sideways instead of wrapping. Colours arrive after the plain code.
Rectangle {
    id: card

    property alias language: codeState.language
    property alias code: codeState.code
    property alias streaming: codeState.streaming
    property real fontSize: 14
    readonly property color borderColor: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)

    implicitHeight: header.height + 1 + scroller.height
    radius: 12
    color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    border.color: borderColor
    border.width: 1

    MessageCodeBlockState {
        id: codeState
        dark: ZudevPalette.dark
        document: codeText.textDocument
    }

    Row {
        id: header
        x: 13
        width: parent.width - 26
        height: 35
        spacing: 8

        SymbolImage {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "chevron.left.forwardslash.chevron.right"
            size: 11
            color: ZudevPalette.textSecondary
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 11 - copyButton.width - 2 * parent.spacing
            textFormat: Text.PlainText
            text: codeState.languageTitle
            elide: Text.ElideRight
            font.pixelSize: 11
            font.weight: Font.Medium
            color: ZudevPalette.textSecondary
        }

        Item {
            id: copyButton
            objectName: "copyCode"
            width: 24
            height: 35
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Copier le code")

            SymbolImage {
                anchors.centerIn: parent
                symbol: "doc.on.doc"
                size: 12
                color: ZudevPalette.textSecondary
            }

            HoverHandler {
                id: copyHover
                cursorShape: Qt.PointingHandCursor
            }

            TapHandler {
                onTapped: codeState.copy()
            }

            // A row handed back to the list's pool leaves the window; its tooltip must not open there.
            ToolTip.visible: copyHover.hovered && Window.window !== null
            ToolTip.text: qsTr("Copier le code")
            ToolTip.delay: 600
        }
    }

    Rectangle {
        y: header.height
        width: parent.width
        height: 1
        color: card.borderColor
    }

    Flickable {
        id: scroller
        y: header.height + 1
        width: parent.width
        height: codeText.height + 28
        clip: true
        interactive: false
        contentWidth: codeText.width + 28
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds

        TextEdit {
            id: codeText
            x: 14
            y: 14
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.NoWrap
            textFormat: TextEdit.PlainText
            font.family: codeState.fixedFamily
            font.pixelSize: Math.max(card.fontSize - 2, 11)
            color: ZudevPalette.textPrimary
            selectionColor: Qt.rgba(51 / 255, 156 / 255, 1, 0.35)
            selectedTextColor: color
        }

        // Sideways only; vertical wheels go on to the transcript.
        WheelHandler {
            orientation: Qt.Horizontal
            onWheel: (event) => {
                const delta = event.pixelDelta.x !== 0 ? event.pixelDelta.x : event.angleDelta.x / 2
                scroller.contentX = Math.max(0, Math.min(scroller.contentX - delta,
                                                         scroller.contentWidth - scroller.width))
            }
        }

        ScrollBar.horizontal: ScrollBar {
            policy: ScrollBar.AsNeeded
        }
    }
}
