import QtQuick
import Zudev

// The new-chat card: the context bar, the attachments, the prompt editor and the bottom row.
// Files and images dropped anywhere on it join the attachments.
Rectangle {
    id: card

    required property var sheet
    property real fontSize: 14
    property color accentColor

    readonly property bool dark: ZudevPalette.dark
    readonly property color hoverFill: dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.1)
    readonly property color errorRed: dark ? Qt.rgba(1, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1)
    readonly property alias editor: editor

    implicitHeight: column.implicitHeight
    radius: 12
    color: dark ? Qt.rgba(50 / 255, 50 / 255, 50 / 255, 1) : "white"
    border.width: card.sheet.dropTargeted ? 1.5 : 0.5
    border.color: card.sheet.dropTargeted ? accentColor : (dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.04))

    Column {
        id: column
        width: parent.width

        NewChatContextBar {
            objectName: "contextBar"
            width: parent.width
            sheet: card.sheet
        }

        // Made when image mode turns on: the row and its controls load with the first use.
        OnDemandLoader {
            width: parent.width
            wanted: card.sheet.imageMode
            address: Qt.resolvedUrl("ImageModeRow.qml")
            initialProperties: ({owner: card.sheet})
        }

        // Made with the first attachment.
        OnDemandLoader {
            objectName: "attachmentStrip"
            width: parent.width
            height: wanted ? 75 : 0
            wanted: card.sheet.attachments.count > 0
            keep: true
            visible: wanted
            address: Qt.resolvedUrl("ComposerAttachmentStrip.qml")
            initialProperties: ({tiles: card.sheet.attachments})
            onLoaded: {
                item.remove.connect((id) => card.sheet.removeAttachment(id))
                item.expandText.connect((id) => card.sheet.expandPastedTextAttachment(id))
            }
        }

        Item {
            width: parent.width
            height: Math.max(editor.wantedHeight, 25) + 14 + 12

            ComposerEditor {
                id: editor
                objectName: "newChatEditor"
                x: 15
                y: 14
                width: parent.width - 30
                height: Math.max(editor.wantedHeight, 25)
                text: card.sheet.prompt
                resetToken: card.sheet.promptResetToken
                fontSize: card.fontSize
                maxVisibleLines: card.sheet.maxVisibleLines
                placeholder: card.sheet.promptPlaceholder
                editable: !card.sheet.dictationBusy
                onSubmit: card.sheet.createChat()
                onDraftChanged: (text) => card.sheet.prompt = text
                onPasteAttachment: (url, selection) => card.sheet.pasteAttachments(url, selection)
                onLargeTextPaste: (text) => card.sheet.addPastedTextAttachment(text)
            }
        }

        Item {
            width: parent.width
            height: 30 + 11

            Row {
                x: 13
                height: 30
                spacing: 8

                RavevMenuButton {
                    objectName: "attachmentButton"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28
                    height: 28
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Ajouter une pièce jointe")
                    items: [
                        {title: "Joindre un fichier ou une image…", symbol: "paperclip", action: () => attachmentPanel.open()},
                        {title: "Coller une image", symbol: "photo", action: () => card.sheet.addPasteboardImage()},
                        {title: "Créer une image", symbol: "photo.on.rectangle.angled", separatorBefore: true,
                         action: () => card.sheet.imageMode = true},
                    ]

                    Rectangle {
                        width: 28
                        height: 28
                        radius: 14
                        color: attachmentHover.hovered ? card.hoverFill : "transparent"
                        SymbolImage {
                            anchors.centerIn: parent
                            symbol: "plus"
                            size: 14
                            font.weight: Font.Medium
                            color: ZudevPalette.textSecondary
                        }
                        HoverHandler { id: attachmentHover }
                        ToolTipArea { text: qsTr("Ajouter une pièce jointe") }
                    }
                }
            }

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 13
                height: 30
                spacing: 8

                Row {
                    visible: card.sheet.imageMode
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    SymbolImage {
                        symbol: "photo"
                        size: 11
                        color: ZudevPalette.textSecondary
                    }
                    Text {
                        text: qsTr("via OpenRouter")
                        font.pixelSize: 11
                        color: ZudevPalette.textSecondary
                    }
                }

                ComposerModelPicker {
                    objectName: "modelPicker"
                    visible: !card.sheet.imageMode
                    anchors.verticalCenter: parent.verticalCenter
                    width: card.sheet.modelMenuWidth
                    height: 32
                    picker: card.sheet.picker
                }

                Item {
                    objectName: "dictationButton"
                    readonly property bool recording: card.sheet.dictation.recording
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28
                    height: 28
                    enabled: !card.sheet.creating && !card.sheet.dictation.finishing
                    opacity: enabled ? 1 : 0.5
                    Accessible.role: Accessible.Button
                    Accessible.name: recording ? card.sheet.localized("Terminer la dictée") : card.sheet.localized("Dicter un message")
                    Accessible.onPressAction: if (enabled) card.sheet.toggleDictation()
                    SymbolImage {
                        anchors.centerIn: parent
                        symbol: parent.recording ? "stop.fill" : "mic"
                        size: parent.recording ? 11 : 15
                        color: parent.recording ? card.errorRed : ZudevPalette.textSecondary
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: parent.enabled
                        onClicked: card.sheet.toggleDictation()
                    }
                    ToolTipArea { text: parent.Accessible.name }
                }

                // Made while a chat is being created: the controls' module then loads with it.
                OnDemandLoader {
                    visible: wanted
                    wanted: card.sheet.creating
                    address: "NewChatCreatingIndicator.qml"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                }

                Item {
                    objectName: "sendButton"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 30
                    height: 30
                    enabled: card.sheet.canCreate
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Créer le chat et envoyer · Entrée")
                    Accessible.onPressAction: if (enabled) card.sheet.createChat()
                    Rectangle {
                        anchors.fill: parent
                        radius: 15
                        color: card.sheet.canCreate ? ZudevPalette.textPrimary
                                                    : (card.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.1))
                    }
                    SymbolImage {
                        anchors.centerIn: parent
                        symbol: "arrow.up"
                        size: 13
                        font.weight: Font.Bold
                        color: card.sheet.canCreate ? ZudevPalette.composerSendForeground(card.dark) : ZudevPalette.textTertiary
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: parent.enabled
                        cursorShape: Qt.PointingHandCursor
                        onClicked: card.sheet.createChat()
                    }
                    ToolTipArea { text: qsTr("Créer le chat et envoyer · Entrée") }
                }
            }
        }
    }

    ComposerDropTarget {
        id: drop
        anchors.fill: parent
        receiver: card.sheet
        onTargetedChanged: card.sheet.dropTargeted = targeted
    }

    // Made when first asked for.
    Loader {
        id: attachmentPanel
        active: false
        source: Qt.resolvedUrl("AttachmentPanel.qml")
        onLoaded: item.chosen.connect((urls) => card.sheet.addFiles(urls))

        function open() {
            active = true
            item.open()
        }
    }
}
