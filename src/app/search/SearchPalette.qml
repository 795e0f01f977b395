import QtQuick
import QtQuick.Controls.Basic
import Qt.labs.qmlmodels
import Zudev

// The quick-search overlay: a darkened window, the panel with its field and the projects and
// chats that match. The window makes a fresh one each time and removes it on `closed`.
Item {
    id: palette

    property alias model: search.model
    readonly property SearchPaletteState rules: search
    readonly property bool dark: ZudevPalette.dark

    signal closed()
    signal newChatRequested(string projectID, string hostID, string directory)

    DialogFocus {
        target: panel
        cancelButton: close
    }

    SearchPaletteState {
        id: search
        onCloseRequested: palette.closed()
        onNewChatRequested: (projectID, hostID, directory) => palette.newChatRequested(projectID, hostID, directory)
        onSearchTextChanged: results.positionViewAtBeginning()
        onSelectionChanged: results.centre(search.keyboardListIndex())
    }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.12)

        MouseArea {
            anchors.fill: parent
            onClicked: palette.closed()
        }
    }

    PanelShadowFrame {
        target: panel
        color: Qt.rgba(0, 0, 0, 0.3)
        radius: 26
        cornerRadius: 12
    }

    Rectangle {
        id: panel
        objectName: "searchPanel"
        width: search.panelWidth(palette.width)
        height: column.implicitHeight
        x: (palette.width - width) / 2
        y: search.panelTop(palette.height)
        radius: 12
        color: palette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
        border.width: 1
        border.color: palette.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)

        // Clicks on the panel stay in it.
        MouseArea { anchors.fill: parent }

        Column {
            id: column
            width: parent.width

            Item {
                width: parent.width
                height: 64

                SymbolImage {
                    id: glass
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "magnifyingglass"
                    size: 15
                    color: ZudevPalette.textSecondary
                }

                BufferedTextField {
                    id: field
                    objectName: "searchField"
                    anchors.left: glass.right
                    anchors.leftMargin: 12
                    anchors.right: close.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    placeholder: "Rechercher un projet ou un chat"
                    delayMilliseconds: 90
                    focusOnAppear: true
                    value: search.searchText
                    onPublished: (text) => search.searchText = text
                    font.pixelSize: 15
                    color: ZudevPalette.textPrimary
                    placeholderTextColor: ZudevPalette.textTertiary
                    background: null
                    leftPadding: 0
                    rightPadding: 0

                    Keys.onDownPressed: search.moveSelection(1)
                    Keys.onUpPressed: search.moveSelection(-1)
                    // Publish first: Return acts on the rows of the text on screen.
                    Keys.onReturnPressed: {
                        field.publish()
                        search.activateSelection()
                    }
                    Keys.onEnterPressed: {
                        field.publish()
                        search.activateSelection()
                    }
                    Keys.onEscapePressed: palette.closed()
                }

                Item {
                    id: close
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Fermer")
                    Accessible.onPressAction: palette.closed()

                    SymbolImage {
                        anchors.centerIn: parent
                        symbol: "xmark.circle.fill"
                        size: 15
                        color: ZudevPalette.textTertiary
                    }

                    PointerCursor {}

                    TapHandler { onTapped: palette.closed() }
                }
            }

            Rectangle {
                width: parent.width
                height: 1
                color: palette.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
            }

            Item {
                width: parent.width
                height: search.resultsHeight

                Text {
                    visible: search.display !== "results"
                    x: 8
                    y: 8
                    padding: 16
                    textFormat: Text.PlainText
                    text: search.display === "hint" ? qsTr("Cherche par titre, projet ou machine") : qsTr("Aucun résultat")
                    font.pixelSize: 12
                    color: ZudevPalette.textSecondary
                }

                ListView {
                    id: results
                    objectName: "searchResults"

                    // Puts the list row in the middle of the view, moving there with the basic curve.
                    function centre(listIndex) {
                        if (listIndex < 0) return
                        const from = contentY
                        positionViewAtIndex(listIndex, ListView.Center)
                        const to = contentY
                        if (from === to) return
                        contentY = from
                        scroll.to = to
                        scroll.restart()
                    }

                    anchors.fill: parent
                    visible: search.display === "results"
                    clip: true
                    topMargin: 8
                    bottomMargin: 8
                    spacing: 4
                    boundsBehavior: Flickable.StopAtBounds
                    model: search.results
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                    NumberAnimation {
                        id: scroll
                        target: results
                        property: "contentY"
                        duration: ZudevMotion.basic.duration
                        easing.type: Easing.BezierSpline
                        easing.bezierCurve: ZudevMotion.basic.bezierCurve
                    }

                    delegate: DelegateChooser {
                        role: "kind"

                        DelegateChoice {
                            roleValue: "heading"

                            Text {
                                required property string title
                                x: 8
                                width: results.width - 16
                                height: 25
                                leftPadding: 9
                                topPadding: 9
                                textFormat: Text.PlainText
                                text: title
                                font.pixelSize: 10
                                font.weight: Font.DemiBold
                                font.letterSpacing: 1.1
                                color: ZudevPalette.textTertiary
                            }
                        }

                        DelegateChoice {
                            SearchResultRow {
                                required property int position
                                x: 8
                                width: results.width - 16
                                onActivated: search.activate(position)
                            }
                        }
                    }
                }
            }
        }
    }
}
