import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The chat's queued messages above the composer, in sending order: edit in place, move one
// place forward, remove, or the options menu; the remote copy's status under the panel.
Column {
    id: stack

    required property var model
    required property string threadID

    readonly property bool dark: ZudevPalette.dark
    readonly property color highlight: dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.1)

    visible: queue.visible
    spacing: 9

    // A row's icon button: the symbol in a 25-point square; its title is tooltip and label.
    component QueuedIconButton: Item {
        id: iconButton
        property string symbol
        property string label
        property string accessibilityLabel: label
        property bool highlighted: false
        property color highlightColor: "transparent"
        signal clicked()
        width: visible ? 25 : 0
        height: 25
        Accessible.role: Accessible.Button
        Accessible.name: accessibilityLabel
        Accessible.onPressAction: clicked()
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: iconButton.highlighted ? iconButton.highlightColor : "transparent"
        }
        SymbolImage {
            anchors.centerIn: parent
            symbol: iconButton.symbol
            size: 11
            color: ZudevPalette.textSecondary
        }
        MouseArea {
            anchors.fill: parent
            onClicked: iconButton.clicked()
        }
        ToolTipArea { text: iconButton.label }
    }

    component QueuedTextButton: Text {
        id: textButton
        signal clicked()
        font.pixelSize: 13
        opacity: enabled ? 1 : 0.4
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: if (enabled) clicked()
        MouseArea {
            anchors.fill: parent
            enabled: textButton.enabled
            onClicked: textButton.clicked()
        }
    }

    component QueuedDetail: Row {
        property string symbol
        property string text
        spacing: 4
        SymbolImage {
            symbol: parent.symbol
            size: 10
            color: ZudevPalette.textSecondary
        }
        Text {
            textFormat: Text.PlainText
            text: parent.text
            font.pixelSize: 10
            color: ZudevPalette.textSecondary
        }
    }

    // The options menu of a row.
    component QueuedMessageMenu: Rectangle {
        id: menu
        property var lines: []
        signal chosen(string action)
        width: 220
        height: menuColumn.implicitHeight + 12
        radius: 12
        color: stack.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        Column {
            id: menuColumn
            x: 6
            y: 6
            width: parent.width - 12
            spacing: 2
            Repeater {
                model: menu.lines
                delegate: Item {
                    required property var modelData
                    width: menuColumn.width
                    height: 31
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: modelData.title
                    Accessible.onPressAction: menu.chosen(modelData.action)
                    Row {
                        x: 9
                        spacing: 6
                        anchors.verticalCenter: parent.verticalCenter
                        SymbolImage {
                            symbol: modelData.symbol
                            size: 12
                            color: ZudevPalette.textPrimary
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: modelData.title
                            font.pixelSize: 12
                            color: ZudevPalette.textPrimary
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: menu.chosen(modelData.action)
                    }
                }
            }
        }
    }

    QueuedStackState {
        id: queue
        model: stack.model
        threadID: stack.threadID
    }

    // One container for assistive tools, holding its rows' elements.
    Rectangle {
        objectName: "queuedMessagePanel"
        width: Math.min(stack.width, 738)
        anchors.horizontalCenter: parent.horizontalCenter
        height: rows.implicitHeight
        radius: 12
        Accessible.role: Accessible.Grouping
        color: stack.dark ? Qt.rgba(50 / 255, 50 / 255, 50 / 255, 1) : "white"
        border.width: 0.5
        border.color: stack.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.04)

        Column {
            id: rows
            width: parent.width

            Repeater {
                model: queue.rows

                delegate: Column {
                    id: row

                    required property var modelData
                    readonly property string messageID: modelData.id

                    width: rows.width

                    Rectangle {
                        visible: row.modelData.index > 0
                        x: 14
                        width: parent.width - 28
                        height: 0.5
                        color: stack.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
                    }

                    Item {
                        width: parent.width
                        height: Math.max(45, content.implicitHeight + 16)

                        HoverHandler {
                            onHoveredChanged: queue.hoveredID = hovered ? row.messageID
                                                                       : (queue.hoveredID === row.messageID ? "" : queue.hoveredID)
                        }

                        Column {
                            id: content
                            x: 12
                            width: parent.width - 24
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 3

                            Row {
                                width: parent.width
                                spacing: 10

                                SymbolImage {
                                    width: 18
                                    anchors.verticalCenter: parent.verticalCenter
                                    symbol: "arrow.turn.down.right"
                                    size: 11
                                    color: ZudevPalette.textSecondary
                                    Accessible.ignored: true
                                }

                                Text {
                                    visible: !row.modelData.editing
                                    width: parent.width - 28 - controls.width - 14
                                    anchors.verticalCenter: parent.verticalCenter
                                    textFormat: Text.PlainText
                                    text: row.modelData.text
                                    maximumLineCount: 2
                                    wrapMode: Text.Wrap
                                    elide: Text.ElideRight
                                    font.pixelSize: 13
                                    color: ZudevPalette.textPrimary
                                }

                                ScrollView {
                                    visible: row.modelData.editing
                                    width: parent.width - 28 - editControls.width - 14
                                    height: Math.min(editField.implicitHeight, editField.font.pixelSize * 1.3 * 6)
                                    TextArea {
                                        id: editField
                                        padding: 0
                                        background: null
                                        wrapMode: TextEdit.Wrap
                                        placeholderText: qsTr("Message en attente")
                                        placeholderTextColor: ZudevPalette.textTertiary
                                        font.pixelSize: 13
                                        color: ZudevPalette.textPrimary
                                        textFormat: TextEdit.PlainText
                                        text: row.modelData.editing ? queue.editedText : ""
                                        onTextChanged: if (row.modelData.editing) queue.editedText = text
                                    }
                                }

                                Row {
                                    id: editControls
                                    visible: row.modelData.editing
                                    spacing: 10
                                    anchors.verticalCenter: parent.verticalCenter
                                    QueuedTextButton {
                                        text: qsTr("Annuler")
                                        color: ZudevPalette.textSecondary
                                        onClicked: queue.cancelEditing()
                                    }
                                    QueuedTextButton {
                                        text: qsTr("Enregistrer")
                                        color: ZudevPalette.textPrimary
                                        enabled: queue.canSave
                                        onClicked: queue.saveEditing()
                                    }
                                }

                                Row {
                                    id: controls
                                    visible: !row.modelData.editing
                                    anchors.verticalCenter: parent.verticalCenter
                                    QueuedIconButton {
                                        visible: row.modelData.showsForward
                                        symbol: "arrow.turn.up.right"
                                        label: "Prioriser"
                                        onClicked: queue.prioritize(row.messageID)
                                    }
                                    QueuedIconButton {
                                        symbol: "trash"
                                        label: "Retirer"
                                        onClicked: queue.remove(row.messageID)
                                    }
                                    QueuedIconButton {
                                        id: optionsButton
                                        objectName: "queuedOptions"
                                        symbol: "ellipsis"
                                        label: qsTr("Options")
                                        accessibilityLabel: qsTr("Options du message en attente")
                                        highlighted: queue.hoveredID === row.messageID || row.modelData.menuOpen
                                        highlightColor: stack.highlight
                                        onClicked: queue.openMenu(row.messageID)

                                        InstantPopover {
                                            anchorItem: optionsButton
                                            arrowEdge: Qt.TopEdge
                                            isPresented: row.modelData.menuOpen
                                            onDismissed: queue.menuClosed()

                                            QueuedMessageMenu {
                                                lines: queue.menuLines(row.messageID)
                                                onChosen: (action) => queue.chooseMenuLine(row.messageID, action)
                                            }
                                        }
                                    }
                                }
                            }

                            Row {
                                visible: row.modelData.hasImage || row.modelData.attachmentCount > 0
                                x: 28
                                spacing: 7
                                QueuedDetail {
                                    visible: row.modelData.hasImage
                                    symbol: "photo"
                                    text: qsTr("Image")
                                }
                                QueuedDetail {
                                    visible: row.modelData.attachmentCount > 0
                                    symbol: "paperclip"
                                    text: row.modelData.attachmentLabel
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Text {
        visible: queue.remoteStatus !== ""
        width: Math.min(stack.width, 738)
        anchors.horizontalCenter: parent.horizontalCenter
        horizontalAlignment: Text.AlignRight
        textFormat: Text.PlainText
        text: queue.remoteStatus
        font.pixelSize: 10
        color: ZudevPalette.textSecondary
    }
}
