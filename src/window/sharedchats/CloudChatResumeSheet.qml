import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zudev

// The modal sheet in which a shared chat gets its account, machine and folder here. Shown while
// the page holds a sheet state; closing it, by any way, drops that state.
Popup {
    id: popup

    property CloudChatResumeSheetState sheet
    property color accentColor: "#0a84ff"
    readonly property bool dark: ZudevPalette.dark

    parent: T.Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round(Math.max(20, (parent.height - height) / 3)) : 0
    width: 510
    padding: 26
    modal: true
    focus: true
    onSheetChanged: sheet ? open() : close()
    Component.onCompleted: if (sheet) open()
    closePolicy: sheet && sheet.busy ? Popup.NoAutoClose : Popup.CloseOnEscape

    readonly property DialogFocus keyboard: DialogFocus {
        target: popup
        defaultButton: resumeButton
    }

    background: Rectangle {
        radius: 12
        color: popup.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 1
        border.color: ZudevPalette.overlay(0.08)
    }

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.3) }

    contentItem: Column {
        spacing: 17

        Column {
            width: parent.width
            spacing: 5

            Text {
                objectName: "resumeSheetHeading"
                width: parent.width
                textFormat: Text.PlainText
                text: popup.sheet ? popup.sheet.heading : ""
                wrapMode: Text.Wrap
                font.pixelSize: 19
                font.weight: Font.DemiBold
                color: ZudevPalette.textPrimary
            }

            Text {
                width: parent.width
                textFormat: Text.PlainText
                text: qsTr("Choisissez le compte et la machine qui exécuteront les prochains messages.")
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: ZudevPalette.textSecondary
            }
        }

        RavevSelectionMenu {
            objectName: "resumeAccountMenu"
            width: parent.width
            accessibilityLabel: qsTr("Compte")
            options: popup.sheet ? popup.sheet.accountOptions : []
            selection: popup.sheet ? popup.sheet.accountID : ""
            onActivated: (value) => popup.sheet.accountID = value
        }

        RavevSelectionMenu {
            objectName: "resumeHostMenu"
            width: parent.width
            accessibilityLabel: qsTr("Machine")
            options: popup.sheet ? popup.sheet.hostOptions : []
            selection: popup.sheet ? popup.sheet.hostID : ""
            onActivated: (value) => popup.sheet.hostID = value
        }

        BufferedTextField {
            id: folderField
            objectName: "resumeFolderField"
            width: parent.width
            placeholder: qsTr("Dossier de travail")
            color: ZudevPalette.textPrimary
            placeholderTextColor: ZudevPalette.textTertiary
            // A rounded-border field that follows the appearance.
            background: Rectangle {
                implicitHeight: 28
                radius: 6
                color: popup.dark ? Qt.rgba(1, 1, 1, 0.05) : "white"
                border.width: 1
                border.color: ZudevPalette.overlay(0.15)
            }
            value: popup.sheet ? popup.sheet.directory : ""
            delayMilliseconds: 180
            onPublished: (text) => { if (popup.sheet) popup.sheet.directory = text }
        }

        Text {
            width: parent.width
            textFormat: Text.PlainText
            text: qsTr("Les messages et leurs pièces jointes liées seront copiés dans Zudev. Le partage cloud de cette copie locale reste désactivé jusqu’à votre choix.")
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: ZudevPalette.textSecondary
        }

        Row {
            width: parent.width
            spacing: 5
            visible: popup.sheet !== null && popup.sheet.error !== ""

            SymbolImage {
                symbol: "exclamationmark.triangle"
                size: 11
                color: "#ff3b30"
            }

            Text {
                objectName: "resumeSheetError"
                width: parent.width - 16
                textFormat: Text.PlainText
                text: popup.sheet ? popup.sheet.error : ""
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: "#ff3b30"
            }
        }

        Item {
            width: parent.width
            height: resumeButton.height

            Row {
                anchors.right: parent.right
                spacing: 10

                BorderedButton {
                    objectName: "resumeCancelButton"
                    text: qsTr("Annuler")
                    enabled: popup.sheet !== null && !popup.sheet.busy
                    onClicked: popup.sheet.cancel()
                }

                BorderedButton {
                    id: resumeButton
                    objectName: "resumeConfirmButton"
                    text: qsTr("Reprendre")
                    prominent: true
                    accentColor: popup.accentColor
                    enabled: popup.sheet !== null && popup.sheet.canResume
                    onClicked: {
                        // The typed folder counts even inside its publishing delay.
                        folderField.publish()
                        popup.sheet.confirm()
                    }
                }
            }
        }
    }
}
