import QtQuick
import QtQuick.Layouts
import Zudev

// The tools of a new browser tab, which open another view of the project in the code pane.
// Ctrl+P opens the files while the page is on screen.
Rectangle {
    id: page

    required property CodePaneState pane

    color: ZudevPalette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"

    Column {
        x: 20
        y: 92
        width: parent.width - 40

        Text {
            text: qsTr("Outils")
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: ZudevPalette.textPrimary
            bottomPadding: 16
        }

        GridLayout {
            width: parent.width
            columns: 2
            columnSpacing: 14
            rowSpacing: 9

            BrowserToolButton {
                objectName: "browserToolTerminal"
                Layout.fillWidth: true
                Layout.minimumWidth: 10
                title: "Terminal"
                symbol: "terminal"
                onActivated: page.pane.openTab("terminal", "")
            }
            BrowserToolButton {
                objectName: "browserToolFiles"
                Layout.fillWidth: true
                Layout.minimumWidth: 10
                title: "Fichiers"
                symbol: "folder"
                shortcutLabel: "Ctrl+P"
                onActivated: page.pane.openTab("projectFiles", "")
            }
            BrowserToolButton {
                objectName: "browserToolSideChat"
                Layout.fillWidth: true
                Layout.minimumWidth: 10
                title: "Chat latéral"
                symbol: "bubble.left"
                onActivated: page.pane.openTab("sideChat", "")
            }
            BrowserToolButton {
                objectName: "browserToolNewPage"
                Layout.fillWidth: true
                Layout.minimumWidth: 10
                title: "Nouvelle page"
                symbol: "plus.square"
                onActivated: page.pane.openNewBrowserTab()
            }
        }
    }

    Shortcut {
        sequence: "Ctrl+P"
        enabled: page.visible
        onActivated: page.pane.openTab("projectFiles", "")
    }
}
