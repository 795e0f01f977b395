import QtQuick
import Zudev

// A terminal tab: a 32-pixel header naming the machine and the folder, with the restart button,
// above the chat's terminal. The terminal belongs to the application model: this pane only shows
// it, and a new epoch (a restart) builds a new surface.
Item {
    id: terminalPane
    objectName: "terminalPane"

    required property CodePaneState pane
    required property var model
    readonly property alias state: paneState
    readonly property TerminalView surface: surfaceLoader.item

    TerminalPaneState {
        id: paneState
        pane: terminalPane.pane
    }

    function restartTerminal() {
        if (terminalPane.model && paneState.threadID !== "") terminalPane.model.restartTerminal(paneState.threadID)
    }

    // 12 in from both edges; the symbols at the header's size, the restart glyph a plain button.
    Item {
        id: header
        objectName: "terminalHeader"
        width: parent.width
        height: 32

        SymbolImage {
            id: symbol
            objectName: "terminalHeaderSymbol"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            symbol: "terminal"
            size: 11
            color: ZudevPalette.textSecondary
        }

        Text {
            objectName: "terminalHeaderText"
            anchors.left: symbol.right
            anchors.leftMargin: 8
            anchors.right: restart.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: paneState.headerText
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.pixelSize: 11
            color: ZudevPalette.textPrimary
        }

        // Taps land on a square as wide as the header is high, round the glyph, which stays 12 in
        // from the edge.
        Item {
            id: restart
            objectName: "terminalRestartButton"
            readonly property real glyphMargin: Math.floor((width - restartGlyph.implicitWidth) / 2)
            anchors.right: parent.right
            anchors.rightMargin: 12 - glyphMargin
            width: Math.max(restartGlyph.implicitWidth, header.height)
            height: parent.height
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Redémarrer le terminal")
            Accessible.onPressAction: terminalPane.restartTerminal()

            SymbolImage {
                id: restartGlyph
                objectName: "terminalRestartGlyph"
                anchors.right: parent.right
                anchors.rightMargin: restart.glyphMargin
                anchors.verticalCenter: parent.verticalCenter
                symbol: "arrow.clockwise"
                size: 11
                color: ZudevPalette.textPrimary
            }
            TapHandler {
                onTapped: terminalPane.restartTerminal()
            }
            PointerCursor {}
            ToolTipArea { text: qsTr("Redémarrer le terminal") }
        }
    }

    // The terminal's ground under the inset that lines its text up with the header's.
    Rectangle {
        objectName: "terminalSurfaceGround"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        color: terminalPane.surface ? terminalPane.surface.background : "transparent"
    }

    // Detaching a surface (another tab, another chat) leaves the session and its screen alone.
    RebuildingLoader {
        id: surfaceLoader
        objectName: "terminalSurface"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.bottom: parent.bottom
        identity: paneState.surfaceKey
        active: paneState.threadID !== ""
        sourceComponent: TerminalView {
            objectName: "terminalView"
            Accessible.role: Accessible.Terminal
            Accessible.name: qsTr("Terminal")
            session: terminalPane.model ? terminalPane.model.terminalSessionFor(paneState.threadID) : null
            foreground: ZudevPalette.textPrimary
            background: ZudevPalette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
            selectionColor: ZudevPalette.dark ? Qt.rgba(0.35, 0.55, 0.95, 0.45) : Qt.rgba(0.25, 0.5, 0.95, 0.3)
            focus: true
            Component.onCompleted: forceActiveFocus()
        }
    }
}
