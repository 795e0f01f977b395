import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zudev

// The modal sheet that edits a goal's text; "Enregistrer" (Ctrl+Return) passes it on trimmed.
Dialog {
    id: sheet

    property string text

    signal save(string text)
    signal cancel()

    objectName: "goal-editor"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    padding: 20
    width: 470
    closePolicy: Popup.CloseOnEscape
    background: Rectangle {
        radius: 12
        color: ZudevApp.windowBackground
        border.width: 1
        border.color: ZudevPalette.overlay(0.08)
    }
    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.3) }
    onAboutToShow: area.text = sheet.text
    onClosed: sheet.cancel()

    readonly property DialogFocus keyboard: DialogFocus {
        target: sheet
        defaultButton: saveButton
    }

    function submit() {
        if (area.text.trim() === "") return
        sheet.save(area.text.trim())
    }

    Column {
        width: parent.width
        spacing: 14

        Text {
            text: qsTr("Modifier l'objectif")
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: ZudevPalette.textPrimary
        }

        Rectangle {
            width: parent.width
            height: Math.max(110, area.implicitHeight) + 16
            radius: 12
            color: ZudevPalette.dark ? Qt.rgba(50 / 255, 50 / 255, 50 / 255, 1) : "white"
            TextArea {
                id: area
                objectName: "goal-editor-text"
                x: 8
                y: 8
                width: parent.width - 16
                height: parent.height - 16
                wrapMode: TextArea.Wrap
                textFormat: TextEdit.PlainText
                font.pixelSize: 14
                color: ZudevPalette.textPrimary
                selectedTextColor: ZudevPalette.textPrimary
                selectionColor: Qt.rgba(51 / 255, 156 / 255, 255 / 255, ZudevPalette.dark ? 0.45 : 0.3)
                background: null
                padding: 0
                focus: true
                Keys.onPressed: (event) => {
                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && (event.modifiers & Qt.ControlModifier)) {
                        sheet.submit()
                        event.accepted = true
                    }
                }
            }
        }

        Row {
            anchors.right: parent.right
            spacing: 8
            BorderedButton {
                text: qsTr("Annuler")
                onClicked: sheet.cancel()
            }
            BorderedButton {
                id: saveButton
                objectName: "goal-editor-save"
                text: qsTr("Enregistrer")
                prominent: true
                enabled: area.text.trim() !== ""
                onClicked: sheet.submit()
            }
        }
    }
}
