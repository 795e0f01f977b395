import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The composer box: the image-mode row, the attachment strip, and the five controls placed by
// the layout's rules (attachment menu, editor, model control, microphone, send slot). It takes
// dropped files and images.
Rectangle {
    id: box

    required property var view
    property real fontSize: 13

    readonly property alias editor: editor
    readonly property bool dark: ZudevPalette.dark
    readonly property color hoverFill: dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.1)
    readonly property color errorRed: dark ? Qt.rgba(1, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1)
    readonly property color idleFill: dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"

    signal openAttachmentPanel()

    implicitHeight: column.implicitHeight
    radius: 12
    color: dark ? Qt.rgba(50 / 255, 50 / 255, 50 / 255, 1) : "white"
    border.width: drop.targeted ? 1.5 : 0.5
    border.color: drop.targeted ? view.accentColor : (dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.04))

    component RoundButton: Item {
        id: round
        property string symbol
        property real symbolSize: 12
        property int weight: Font.Bold
        property color symbolColor
        property color fill: "transparent"
        property string tip
        property string accessibilityLabel: tip
        signal clicked()
        width: 28
        height: 28
        opacity: 1
        Accessible.role: Accessible.Button
        Accessible.name: accessibilityLabel
        Accessible.onPressAction: if (enabled) clicked()
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: round.fill
        }
        SymbolImage {
            anchors.centerIn: parent
            symbol: round.symbol
            size: round.symbolSize
            font.weight: round.weight
            color: round.symbolColor
        }
        MouseArea {
            anchors.fill: parent
            enabled: round.enabled
            onClicked: round.clicked()
        }
        ToolTipArea { text: round.tip }
    }

    Column {
        id: column
        width: parent.width

        ImageModeRow {
            width: parent.width
            owner: box.view
        }

        ComposerAttachmentStrip {
            objectName: "attachmentStrip"
            visible: box.view.attachments.count > 0
            width: parent.width
            height: visible ? 75 : 0
            tiles: box.view.attachments
            onRemove: (id) => box.view.removeAttachment(id)
            onExpandText: (id) => box.view.expandPastedTextAttachment(id)
        }

        Item {
            id: controls
            width: parent.width
            height: Math.max(editor.wantedHeight + 76, 98)

            // The send slot widens while a turn runs, and the model control follows its own width.
            readonly property var frames: {
                box.view.busy
                box.view.modelControlWidth
                return box.view.layoutFrames(width, height, editor.wantedHeight)
            }

            RavevMenuButton {
                id: attachmentButton
                objectName: "attachmentButton"
                x: controls.frames.attachment.x
                y: controls.frames.attachment.y
                width: 28
                height: 28
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Ajouter une pièce jointe")
                items: [
                    {title: "Joindre un fichier ou une image…", symbol: "paperclip", action: () => box.openAttachmentPanel()},
                    {title: "Coller une image", symbol: "photo", action: () => box.view.addPasteboardImage()},
                    {title: "Créer une image", symbol: "photo.on.rectangle.angled", separatorBefore: true,
                     action: () => box.view.imageMode = true},
                ]

                Rectangle {
                    width: 28
                    height: 28
                    radius: 14
                    color: attachmentHover.hovered ? box.hoverFill : "transparent"
                    SymbolImage {
                        anchors.centerIn: parent
                        symbol: "plus"
                        size: 17
                        color: ZudevPalette.textPrimary
                    }
                    HoverHandler { id: attachmentHover }
                    ToolTipArea { text: qsTr("Ajouter une pièce jointe") }
                }
            }

            ComposerEditor {
                id: editor
                objectName: "composerEditor"
                x: controls.frames.editor.x
                y: controls.frames.editor.y
                width: controls.frames.editor.width
                height: controls.frames.editor.height
                text: box.view.text
                resetToken: box.view.editorResetToken
                fontSize: box.fontSize
                maxVisibleLines: box.view.maxVisibleLines
                placeholder: box.view.placeholder
                accessibilityLabel: box.view.editorAccessibilityLabel
                editable: !box.view.dictating
                slashArrow: (direction) => box.view.slashArrow(direction)
                slashEscape: () => box.view.slashEscape()
                onSubmit: box.view.send()
                onDraftChanged: (text) => box.view.editorDraftChanged(text)
                onPasteAttachment: (url, selection) => box.view.pasteAttachments(url, selection)
                onLargeTextPaste: (text) => box.view.addLargeTextPaste(text)
            }

            // The model control fills its slot up to the microphone, fitted by the layout.
            Row {
                visible: box.view.imageMode
                x: controls.frames.modelSlot.x + controls.frames.modelSlot.width - width
                y: controls.frames.modelSlot.y - 2
                height: 32
                spacing: 4
                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "photo"
                    size: 11
                    color: ZudevPalette.textSecondary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("via OpenRouter")
                    font.pixelSize: 11
                    color: ZudevPalette.textSecondary
                }
            }

            Text {
                objectName: "reviewCommentCount"
                visible: !box.view.imageMode && controls.frames.remarks.width > 0
                x: controls.frames.remarks.x
                y: controls.frames.remarks.y
                width: controls.frames.remarks.width
                height: controls.frames.remarks.height
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                text: box.view.reviewCommentText
                font.pixelSize: 10
                color: ZudevPalette.textSecondary
            }

            ComposerModelPicker {
                objectName: "modelPicker"
                visible: !box.view.imageMode
                x: controls.frames.picker.x
                y: controls.frames.picker.y
                width: controls.frames.picker.width
                height: 32
                picker: box.view.picker
            }

            RoundButton {
                objectName: "microphoneButton"
                readonly property bool recording: box.view.dictation.recording
                x: controls.frames.microphone.x
                y: controls.frames.microphone.y
                enabled: !box.view.dictation.finishing
                symbol: recording ? "stop.fill" : "mic"
                symbolSize: recording ? 11 : 15
                weight: Font.Normal
                symbolColor: recording ? box.errorRed : ZudevPalette.textPrimary
                fill: microphoneHover.hovered ? box.hoverFill : "transparent"
                tip: recording ? qsTr("Terminer la dictée") : qsTr("Dicter un message")
                onClicked: box.view.toggleDictation()
                HoverHandler { id: microphoneHover }
            }

            Row {
                x: controls.frames.send.x
                y: controls.frames.send.y
                spacing: 6

                RoundButton {
                    objectName: box.view.busy ? "queueButton" : "sendButton"
                    readonly property bool lit: box.view.busy ? box.view.canSend : box.view.sendEnabled
                    enabled: box.view.sendEnabled
                    symbol: "arrow.up"
                    symbolColor: lit ? ZudevPalette.composerSendForeground(box.dark) : ZudevPalette.textTertiary
                    fill: lit ? ZudevPalette.textPrimary : box.idleFill
                    tip: box.view.busy ? qsTr("Ajouter à la file · Ctrl+↩") : qsTr("Envoyer · Ctrl+↩")
                    accessibilityLabel: box.view.busy ? qsTr("Ajouter à la file") : tip
                    onClicked: box.view.send()
                }

                // Made while a turn runs: an idle chat never shows it.
                Loader {
                    active: box.view.busy
                    visible: active
                    sourceComponent: RoundButton {
                        objectName: "stopButton"
                        symbol: "stop.fill"
                        symbolSize: 10
                        weight: Font.DemiBold
                        symbolColor: ZudevPalette.textPrimary
                        fill: box.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
                        tip: qsTr("Arrêter")
                        onClicked: box.view.stop()
                    }
                }
            }

            Shortcut {
                sequences: ["Ctrl+Return", "Ctrl+Enter"]
                enabled: box.view.sendEnabled
                onActivated: box.view.send()
            }
        }
    }

    ComposerDropTarget {
        id: drop
        anchors.fill: parent
        receiver: box.view
    }
}
