import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zudev

// The modal sheet in which the user writes a new goal for the chat the window remembers;
// "Créer" (Ctrl+Return) stores it and closes the sheet only when the store took it.
Dialog {
    id: sheet

    required property ChatColumnState column
    readonly property ContentViewState view: column.contentView

    objectName: "goal-creator"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    padding: 20
    width: 480
    closePolicy: Popup.CloseOnEscape
    background: Rectangle {
        radius: 12
        color: ZudevApp.windowBackground
        border.width: 1
        border.color: ZudevPalette.overlay(0.08)
    }
    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.3) }
    onAboutToShow: objective.text = ""
    onClosed: dismiss()

    readonly property DialogFocus keyboard: DialogFocus {
        target: sheet
        defaultButton: saveButton
    }

    Connections {
        target: sheet.view
        function onChanged() {
            const wanted = sheet.view.showGoalCreator
            if (wanted !== sheet.visible) wanted ? sheet.open() : sheet.close()
        }
    }

    function dismiss() {
        if (view && view.showGoalCreator) view.closeGoalCreator()
    }

    function submit() {
        if (objective.text.trim() === "") return
        if (column.saveGoal(objective.text.trim())) close()
    }

    Column {
        width: parent.width
        spacing: 14

        Text {
            text: qsTr("Nouvel objectif")
            font.pixelSize: 19
            font.weight: Font.DemiBold
            color: ZudevPalette.textPrimary
        }
        Text {
            width: parent.width
            text: qsTr("L’objectif reste lié à ce chat et guide les prochains tours de l’agent.")
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ZudevPalette.textSecondary
        }
        Rectangle {
            width: parent.width
            height: 130
            radius: 12
            color: ZudevPalette.dark ? Qt.rgba(50 / 255, 50 / 255, 50 / 255, 1) : "white"
            TextArea {
                id: objective
                objectName: "goal-creator-text"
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
                Accessible.name: qsTr("Décrire l’objectif")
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
                onClicked: sheet.close()
            }
            BorderedButton {
                id: saveButton
                objectName: "goal-creator-save"
                text: qsTr("Créer")
                prominent: true
                enabled: objective.text.trim() !== ""
                onClicked: sheet.submit()
            }
        }
    }
}
