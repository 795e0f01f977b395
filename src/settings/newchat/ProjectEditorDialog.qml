import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Zudev

// The project editor over the whole window: the project's name and its source folders (chosen
// in the folder panel on this computer, typed on a remote machine), then remove, cancel, save.
Item {
    id: dialog

    required property ProjectEditorDialogState editor

    readonly property bool dark: ZudevPalette.dark
    readonly property color fieldFill: dark ? Qt.rgba(34 / 255, 34 / 255, 34 / 255, 1) : Qt.rgba(249 / 255, 249 / 255, 249 / 255, 1)
    readonly property color hairline: ZudevPalette.overlay(0.08)

    anchors.fill: parent
    Keys.onEscapePressed: editor.cancel()

    // Return in the name saves; on a button, presses it.
    DialogFocus { target: card }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.55)
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Fermer la modification du projet")
        Accessible.onPressAction: dialog.editor.cancel()
        MouseArea {
            anchors.fill: parent
            onClicked: dialog.editor.cancel()
        }
    }

    PanelShadowFrame {
        target: card
        color: Qt.rgba(0, 0, 0, 0.3)
        radius: 24
        offsetY: 14
        cornerRadius: 12
    }

    Rectangle {
        id: card
        objectName: "projectEditorCard"
        anchors.centerIn: parent
        width: dialog.editor.cardWidth(dialog.width)
        height: content.implicitHeight + 48
        radius: 12
        color: dialog.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 1
        border.color: dialog.hairline

        MouseArea { anchors.fill: parent }

        Column {
            id: content
            x: 24
            y: 24
            width: card.width - 48
            spacing: 20

            Item {
                width: parent.width
                height: 28
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Modifier le projet")
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textPrimary
                }
                IconButton {
                    anchors.right: parent.right
                    symbol: "xmark"
                    symbolSize: 13
                    accessibleName: qsTr("Fermer")
                    onClicked: dialog.editor.cancel()
                }
            }

            Rectangle {
                width: parent.width
                height: 42
                radius: 12
                color: dialog.fieldFill
                border.width: 1
                border.color: nameField.activeFocus ? Qt.rgba(0, 122 / 255, 1, 0.9) : dialog.hairline

                SymbolImage {
                    x: (48 - width) / 2
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "folder"
                    size: 15
                    color: ZudevPalette.textPrimary
                }
                Rectangle {
                    x: 48
                    width: 1
                    height: parent.height
                    color: dialog.hairline
                }
                TextField {
                    id: nameField
                    objectName: "projectNameField"
                    x: 49
                    width: parent.width - 49
                    height: parent.height
                    leftPadding: 12
                    rightPadding: 12
                    background: null
                    text: dialog.editor.name
                    placeholderText: qsTr("Nom du projet")
                    placeholderTextColor: ZudevPalette.textTertiary
                    color: ZudevPalette.textPrimary
                    font.pixelSize: 15
                    Accessible.name: qsTr("Nom du projet")
                    onTextEdited: dialog.editor.name = text
                    onAccepted: dialog.editor.save()
                    Keys.onEscapePressed: dialog.editor.cancel()
                    Component.onCompleted: Qt.callLater(nameField.forceActiveFocus)
                }
            }

            Column {
                width: parent.width
                spacing: 9

                Text {
                    text: qsTr("Dossiers sources")
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: ZudevPalette.textPrimary
                }

                ProjectSourceList {
                    width: parent.width
                    editor: dialog.editor
                    fill: dialog.fieldFill
                    hairline: dialog.hairline
                    onAddFolder: dialog.editor.remote ? dialog.editor.startRemoteSource() : folderPanel.open()
                }
            }

            Row {
                width: parent.width
                spacing: 12

                DialogButton {
                    id: removeButton
                    text: qsTr("Retirer le projet local")
                    textColor: dialog.dark ? "#FF453A" : "#FF3B30"
                    horizontalPadding: 14
                    height: 34
                    color: Qt.rgba(1, 59 / 255, 48 / 255, 0.12)
                    onClicked: dialog.editor.remove()
                }
                Item {
                    width: parent.width - removeButton.width - cancelButton.width - saveButton.width - 36
                    height: 1
                }
                DialogButton {
                    id: cancelButton
                    text: qsTr("Annuler")
                    textColor: ZudevPalette.textSecondary
                    width: Math.max(implicitWidth, 70)
                    height: 34
                    onClicked: dialog.editor.cancel()
                }
                DialogButton {
                    id: saveButton
                    objectName: "projectSaveButton"
                    text: qsTr("Enregistrer")
                    textColor: "black"
                    horizontalPadding: 16
                    height: 34
                    color: Qt.rgba(1, 1, 1, 0.88)
                    border.width: dialog.dark ? 0 : 1
                    enabled: dialog.editor.canSave
                    onClicked: dialog.editor.save()
                }
            }
        }
    }

    // One folder per opening: the panel of this toolkit picks a single folder.
    FolderDialog {
        id: folderPanel
        acceptLabel: qsTr("Ajouter")
        onAccepted: dialog.editor.addLocalFolders([selectedFolder])
    }
}
