import QtQuick
import QtQuick.Controls.Basic
import Zudev

// A finished turn's changed files: the totals, the files (three until expanded), the code pane on
// them, and the undo of the turn after a confirmation.
Rectangle {
    id: card

    required property ChatColumnState column
    property var changes
    property bool live: false
    readonly property bool dark: ZudevPalette.dark
    readonly property color background: dark ? Qt.rgba(32 / 255, 32 / 255, 32 / 255, 1) : "white"
    readonly property color headerBackground: dark ? Qt.rgba(37 / 255, 37 / 255, 37 / 255, 1) : "white"
    readonly property color hoverFill: ZudevPalette.overlay(dark ? 0.07 : 0.10)

    objectName: live ? "live-turn-summary" : "turn-summary"
    implicitHeight: stack.implicitHeight
    radius: 12
    clip: true
    color: background
    border.width: 0.5
    border.color: ZudevPalette.overlay(0.08)

    TurnSummaryCardState {
        id: cardState
        changes: card.changes
        model: card.column.model
        threadID: card.column.threadID
        appLanguage: ZudevApp.appLanguage
    }

    Column {
        id: stack
        width: parent.width

        // Header: icon, title and totals, undo, open.
        Rectangle {
            width: parent.width
            height: header.implicitHeight + 26
            color: card.headerBackground

            // The title keeps its room first; the buttons shorten their texts in what is left.
            Item {
                id: header
                readonly property var widths: cardState.headerWidths(
                    width, Math.max(titleText.implicitWidth, totals.implicitWidth),
                    cardState.undoOffered ? undoButton.naturalWidth : 0, undoButton.arrowWidth, openButton.naturalWidth)
                x: 11
                width: parent.width - 22
                implicitHeight: Math.max(39, titleColumn.implicitHeight)
                anchors.verticalCenter: parent.verticalCenter

                Rectangle {
                    width: 39
                    height: 39
                    radius: 12
                    anchors.verticalCenter: parent.verticalCenter
                    color: card.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
                    SymbolImage {
                        anchors.centerIn: parent
                        symbol: "plus.square.on.square"
                        size: 18
                        font.weight: Font.Medium
                        color: ZudevPalette.textSecondary
                    }
                }

                Column {
                    id: titleColumn
                    x: 39 + 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: header.widths.title
                    spacing: 3
                    Text {
                        id: titleText
                        width: parent.width
                        textFormat: Text.PlainText
                        text: cardState.titleText
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                        color: ZudevPalette.textPrimary
                    }
                    Row {
                        id: totals
                        spacing: 5
                        Text {
                            textFormat: Text.PlainText
                            text: cardState.additionsText
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            font.family: "monospace"
                            color: ZudevPalette.changeCountAddition(card.dark)
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: cardState.deletionsText
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            font.family: "monospace"
                            color: ZudevPalette.changeCountDeletion(card.dark)
                        }
                    }
                }

                Row {
                    id: actions
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10

                    Item {
                        id: undoButton
                        // Spinner and arrow beside the text, and 2 points on either side.
                        readonly property real besideText: (cardState.preparingUndo ? 14 + 4 : 0)
                                                           + (cardState.undoComplete ? 0 : 4 + 11) + 4
                        readonly property real naturalWidth: undoText.implicitWidth + besideText
                        // Where the header is short of room: the arrow alone, beside the spinner.
                        readonly property real arrowWidth: cardState.undoComplete ? naturalWidth
                                                           : (cardState.preparingUndo ? 14 + 4 : 0) + 11 + 4
                        objectName: "undo-turn-changes"
                        visible: cardState.undoOffered
                        enabled: cardState.undoEnabled
                        width: header.widths.undo
                        height: 27
                        opacity: enabled ? 1 : 0.5
                        Accessible.role: Accessible.Button
                        Accessible.name: undoText.text
                        Accessible.onPressAction: cardState.undo()

                        Row {
                            anchors.centerIn: parent
                            spacing: 4
                            BusyIndicator {
                                visible: cardState.preparingUndo
                                running: visible
                                width: 14
                                height: 14
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                id: undoText
                                visible: !header.widths.undoArrowOnly
                                width: Math.min(implicitWidth, undoButton.width - undoButton.besideText)
                                anchors.verticalCenter: parent.verticalCenter
                                textFormat: Text.PlainText
                                text: cardState.undoComplete ? qsTr("Annulé") : qsTr("Annuler", "défaire")
                                font.pixelSize: 11
                                elide: Text.ElideRight
                                color: ZudevPalette.textPrimary
                            }
                            SymbolImage {
                                visible: !cardState.undoComplete
                                anchors.verticalCenter: parent.verticalCenter
                                symbol: "arrow.uturn.backward"
                                size: 11
                                color: ZudevPalette.textPrimary
                            }
                        }

                        TapHandler {
                            onTapped: cardState.undo()
                        }
                        HoverHandler {
                            cursorShape: Qt.PointingHandCursor
                        }
                        ToolTipArea {
                            visible: header.widths.undoArrowOnly
                            text: undoText.text
                        }
                    }

                    Rectangle {
                        id: openButton
                        readonly property real naturalWidth: openText.implicitWidth + 18
                        objectName: "open-turn-changes"
                        width: header.widths.open
                        height: 27
                        radius: 12
                        color: card.hoverFill
                        Accessible.role: Accessible.Button
                        Accessible.name: openText.text
                        Accessible.onPressAction: card.column.openChanges("")

                        Text {
                            id: openText
                            x: 9
                            width: parent.width - 18
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: cardState.openText
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                            color: ZudevPalette.textPrimary
                        }
                        TapHandler {
                            onTapped: card.column.openChanges("")
                        }
                        HoverHandler {
                            cursorShape: Qt.PointingHandCursor
                        }
                    }
                }
            }
        }

        Rectangle {
            width: parent.width
            height: 0.5
            color: ZudevPalette.overlay(0.08)
        }

        Repeater {
            model: cardState.shownFiles

            Rectangle {
                id: fileRow
                required property var modelData
                objectName: "turn-file:" + modelData.path
                width: stack.width
                height: 35
                color: cardState.hoveredFilePath === modelData.path ? card.hoverFill : card.background
                Accessible.role: Accessible.Button
                Accessible.name: modelData.shownPath

                Row {
                    x: 12
                    width: parent.width - 24
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8

                    SymbolImage {
                        width: 16
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: fileRow.modelData.symbol
                        size: 12
                        color: ZudevPalette.textSecondary
                    }
                    Text {
                        width: parent.width - 16 - fileCounts.width - 16 - 3
                        anchors.verticalCenter: parent.verticalCenter
                        text: fileRow.modelData.shownPath
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        elide: Text.ElideMiddle
                        color: ZudevPalette.textSecondary
                    }
                    Row {
                        id: fileCounts
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Text {
                            textFormat: Text.PlainText
                            text: fileRow.modelData.additionsText
                            font.pixelSize: 13
                            color: ZudevPalette.changeCountAddition(card.dark)
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: fileRow.modelData.deletionsText
                            font.pixelSize: 13
                            color: ZudevPalette.changeCountDeletion(card.dark)
                        }
                    }
                }

                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                    onHoveredChanged: cardState.setHovered(fileRow.modelData.path, hovered)
                }
                TapHandler {
                    onTapped: card.column.openChanges(fileRow.modelData.path)
                }
            }
        }

        Rectangle {
            objectName: "turn-files-expansion"
            visible: cardState.showsExpansion
            width: parent.width
            height: visible ? 35 : 0
            color: card.headerBackground
            Accessible.role: Accessible.Button
            Accessible.name: cardState.expansionText

            Row {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                Text {
                    textFormat: Text.PlainText
                    text: cardState.expansionText
                    font.pixelSize: 12
                    color: ZudevPalette.textPrimary
                }
                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: cardState.expanded ? "chevron.up" : "chevron.down"
                    size: 9
                    color: ZudevPalette.textPrimary
                }
            }
            TapHandler {
                onTapped: cardState.toggleExpanded()
            }
            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
        }
    }

    // The confirmation that lists what undo restores, and the alert of a failed undo, in the
    // look of the window's other confirmations.
    ConfirmationDialog {
        objectName: "undo-confirmation"
        shown: cardState.confirming
        title: qsTr("Annuler les modifications ?")
        message: cardState.undoPreview
        cancelTitle: qsTr("Conserver")
        confirmTitle: qsTr("Annuler les modifications")
        cancelName: "undo-keep"
        confirmName: "undo-confirm"
        onConfirmed: cardState.confirmUndo()
        onCancelled: cardState.keep()
    }

    ConfirmationDialog {
        objectName: "undo-alert"
        shown: cardState.undoError !== ""
        title: qsTr("Annulation impossible")
        message: cardState.undoError
        confirmTitle: qsTr("OK")
        confirmName: "undo-alert-ok"
        cancellable: false
        destructive: false
        onConfirmed: cardState.dismissError()
        onCancelled: cardState.dismissError()
    }
}
