import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zudev

// A confirmation inside the window: title, message, "Annuler" and a red destructive button.
// Escape cancels (a modal popup keeps the window's shortcuts from firing); clicking outside does nothing.
Dialog {
    id: dialog

    property bool shown: false
    property string message
    property string confirmTitle: qsTr("Supprimer")
    property string cancelTitle: qsTr("Annuler")
    // The buttons' names, for a window that holds several confirmations.
    property string confirmName: "destructiveButton"
    property string cancelName: "cancelButton"
    // An alert that only informs has its one button, not red, and no "Annuler".
    property bool cancellable: true
    property bool destructive: true
    readonly property color red: ZudevPalette.dark ? Qt.rgba(1, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1)

    signal confirmed()
    signal cancelled()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 380
    modal: true
    visible: shown
    closePolicy: Popup.CloseOnEscape
    focus: true
    onClosed: if (shown) cancelled()
    padding: 20
    topPadding: 18

    // Return confirms; Escape cancels, as the popup closes on it.
    readonly property DialogFocus keyboard: DialogFocus {
        target: dialog
        defaultButton: confirmButton
    }

    background: Rectangle {
        radius: 12
        color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 1
        border.color: ZudevPalette.overlay(0.08)
    }

    header: Text {
        leftPadding: 20
        rightPadding: 20
        topPadding: 20
        width: dialog.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: dialog.title
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: ZudevPalette.textPrimary
    }

    contentItem: Column {
        spacing: 18

        Text {
            width: dialog.availableWidth
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: dialog.message
            font.pixelSize: 12
            color: ZudevPalette.textSecondary
        }

        Row {
            anchors.right: parent.right
            spacing: 10

            SettingsButton {
                objectName: dialog.cancelName
                visible: dialog.cancellable
                text: dialog.cancelTitle
                minimumWidth: 80
                onClicked: dialog.cancelled()
            }

            SettingsButton {
                id: confirmButton
                objectName: dialog.confirmName
                text: dialog.confirmTitle
                minimumWidth: 90
                color: dialog.destructive ? dialog.red : ZudevPalette.overlay(ZudevPalette.dark ? 0.07 : 0.1)
                textColor: dialog.destructive ? "white" : ZudevPalette.textPrimary
                onClicked: dialog.confirmed()
            }
        }
    }
}
