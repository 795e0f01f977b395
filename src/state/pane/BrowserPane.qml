import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Zudev

// One browser tab of the code pane: toolbar, progress line, tunnel error, then the new-tab page or
// the session's web page. The page and its history belong to the session, which outlives the pane.
Rectangle {
    id: root

    required property CodePaneState pane
    property var model
    readonly property BrowserPaneState browser: browserState
    readonly property BrowserSession session: browserState.session
    readonly property color separatorColor: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.08)
                                                              : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)

    color: ZudevPalette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"

    BrowserPaneState {
        id: browserState
        pane: root.pane
        model: root.model ?? null
        onscreen: root.visible && root.Window.window !== null
    }

    component ToolbarButton: Item {
        id: toolbarButton
        property string symbol
        property string help
        signal clicked()
        implicitWidth: 26
        implicitHeight: 26
        opacity: enabled ? 1 : 0.4
        Accessible.role: Accessible.Button
        Accessible.name: help
        Accessible.onPressAction: if (enabled) clicked()
        BrowserToolbarIcon { anchors.fill: parent; symbol: toolbarButton.symbol }
        TapHandler { enabled: toolbarButton.enabled; onTapped: toolbarButton.clicked() }
        ToolTipArea { text: toolbarButton.help }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "browserToolbar"
            Layout.fillWidth: true
            Layout.preferredHeight: 49
            color: ZudevPalette.dark ? Qt.rgba(34 / 255, 34 / 255, 34 / 255, 1) : Qt.rgba(249 / 255, 249 / 255, 249 / 255, 1)

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 9

                Rectangle {
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: navigation.implicitWidth + 8
                    implicitHeight: navigation.implicitHeight + 8
                    radius: height / 2
                    color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
                    border.width: 1
                    border.color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.05)

                    Row {
                        id: navigation
                        anchors.centerIn: parent
                        spacing: 2

                        ToolbarButton {
                            objectName: "browserBack"
                            symbol: "chevron.left"
                            help: qsTr("Page précédente")
                            enabled: browserState.canGoBack
                            onClicked: browserState.goBack()
                        }
                        ToolbarButton {
                            objectName: "browserForward"
                            symbol: "chevron.right"
                            help: qsTr("Page suivante")
                            enabled: browserState.canGoForward
                            onClicked: browserState.goForward()
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 7
                            height: 20
                            color: "transparent"
                            Rectangle { x: 3; width: 1; height: parent.height; color: root.separatorColor }
                        }
                        ToolbarButton {
                            objectName: "browserReload"
                            symbol: browserState.reloadSymbol
                            help: browserState.reloadHelp
                            enabled: browserState.reloadEnabled
                            onClicked: browserState.reloadOrStop()
                        }
                    }
                }

                Loader {
                    // A fresh field, with empty edit state, for every session.
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    active: root.session !== null
                    sourceComponent: Component {
                        BrowserAddressField { session: root.session }
                    }
                    property var shownSession: root.session
                    onShownSessionChanged: if (active) { active = false; active = true }
                }

                ToolbarButton {
                    objectName: "browserSideChat"
                    Layout.alignment: Qt.AlignVCenter
                    symbol: "bubble.left"
                    help: qsTr("Chat latéral")
                    onClicked: browserState.openSideChat()
                }

                RavevMenuButton {
                    objectName: "browserOptions"
                    Layout.alignment: Qt.AlignVCenter
                    items: browserState.menuRows.map(row => ({
                        title: row.title, symbol: row.symbol, disabled: row.disabled,
                        action: () => browserState.chooseMenuRow(row.id)
                    }))
                    BrowserToolbarIcon { symbol: "ellipsis" }
                    ToolTipArea { text: qsTr("Options du navigateur") }
                }
            }
        }

        // The progress line keeps its height when idle, so the layout never jumps.
        Item {
            objectName: "browserProgress"
            Layout.fillWidth: true
            Layout.preferredHeight: 2
            clip: true
            visible: true

            Rectangle {
                id: runner
                visible: browserState.showsProgress
                height: parent.height
                width: parent.width / 3
                color: ZudevPalette.accentColor(DiffWidgets.accentName(), DiffWidgets.accentHex())
                NumberAnimation on x {
                    running: runner.visible
                    loops: Animation.Infinite
                    from: -runner.width
                    to: runner.parent.width
                    duration: 1100
                }
            }
        }

        Text {
            objectName: "browserError"
            Layout.fillWidth: true
            visible: browserState.errorText !== ""
            leftPadding: 10
            rightPadding: 10
            text: browserState.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: ZudevPalette.dark ? Qt.rgba(1, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1)
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: root.separatorColor
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BrowserWebHost {
                objectName: "browserWebHost"
                anchors.fill: parent
                session: root.session
                visible: !browserState.showsNewTabPage
            }

            Flickable {
                id: newTabPage
                objectName: "browserNewTabPage"
                anchors.fill: parent
                visible: browserState.showsNewTabPage
                contentWidth: width
                contentHeight: page.implicitHeight + 92 + 20
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                // Shown whenever the page runs past the pane, not only while it scrolls.
                ScrollBar.vertical: ScrollBar {
                    objectName: "browserNewTabScrollBar"
                    policy: newTabPage.contentHeight > newTabPage.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                }

                Rectangle {
                    width: newTabPage.width
                    height: Math.max(newTabPage.height, newTabPage.contentHeight)
                    color: ZudevPalette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
                }

                Column {
                    id: page
                    x: 20
                    y: 92
                    width: newTabPage.width - 40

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
                            onActivated: browserState.openTerminal()
                        }
                        BrowserToolButton {
                            objectName: "browserToolFiles"
                            Layout.fillWidth: true
                            Layout.minimumWidth: 10
                            title: "Fichiers"
                            symbol: "folder"
                            shortcutLabel: "Ctrl+P"
                            shortcut: "Ctrl+P"
                            onActivated: browserState.openFiles()
                        }
                        BrowserToolButton {
                            objectName: "browserToolSideChat"
                            Layout.fillWidth: true
                            Layout.minimumWidth: 10
                            title: "Chat latéral"
                            symbol: "bubble.left"
                            onActivated: browserState.openSideChat()
                        }
                        BrowserToolButton {
                            objectName: "browserToolNewPage"
                            Layout.fillWidth: true
                            Layout.minimumWidth: 10
                            title: "Nouvelle page"
                            symbol: "plus.square"
                            onActivated: browserState.openNewPage()
                        }
                    }

                    Text {
                        text: qsTr("Suggestions")
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: ZudevPalette.textPrimary
                        topPadding: 55
                        bottomPadding: 22
                    }

                    Text {
                        objectName: "browserNoSuggestions"
                        visible: browserState.suggestions.length === 0
                        topPadding: 6
                        text: qsTr("Vos pages récemment consultées apparaîtront ici.")
                        font.pixelSize: 12
                        color: ZudevPalette.textTertiary
                    }

                    Flickable {
                        visible: browserState.suggestions.length > 0
                        width: parent.width
                        height: 102
                        contentWidth: tiles.implicitWidth
                        flickableDirection: Flickable.HorizontalFlick
                        boundsBehavior: Flickable.StopAtBounds
                        clip: true

                        Row {
                            id: tiles
                            spacing: 20

                            Repeater {
                                model: browserState.suggestions

                                Item {
                                    id: tile
                                    required property var modelData
                                    objectName: "browserSuggestion"
                                    width: 130
                                    height: 102
                                    Accessible.role: Accessible.Button
                                    Accessible.name: modelData.title
                                    Accessible.onPressAction: browserState.openSuggestion(modelData.url)

                                    Column {
                                        width: parent.width
                                        spacing: 10

                                        Item {
                                            anchors.horizontalCenter: parent.horizontalCenter
                                            width: 52
                                            height: 52
                                            SymbolImage {
                                                anchors.centerIn: parent
                                                symbol: "globe"
                                                size: 27
                                                font.weight: Font.Light
                                                color: ZudevPalette.textSecondary
                                            }
                                        }
                                        Text {
                                            width: parent.width
                                            text: tile.modelData.title
                                            textFormat: Text.PlainText
                                            font.pixelSize: 12
                                            color: ZudevPalette.textSecondary
                                            horizontalAlignment: Text.AlignHCenter
                                            wrapMode: Text.Wrap
                                            maximumLineCount: 2
                                            elide: Text.ElideRight
                                        }
                                    }
                                    TapHandler { onTapped: browserState.openSuggestion(tile.modelData.url) }
                                    ToolTipArea { text: tile.modelData.url }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
