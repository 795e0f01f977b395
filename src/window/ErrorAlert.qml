import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The "Erreur" alert: up while the model holds an error text; "OK", Escape or any other way of
// closing it clears the text, and a new text brings it up again.
Item {
    id: alert

    required property ContentViewState view
    readonly property string message: view.errorText

    onMessageChanged: message !== "" ? dialog.open() : dialog.close()
    Component.onCompleted: if (message !== "") dialog.open()

    Dialog {
        id: dialog
        objectName: "errorAlert"

        anchors.centerIn: parent
        width: Math.min(420, alert.width - 48)
        modal: true
        title: qsTr("Erreur")
        closePolicy: Popup.CloseOnEscape
        standardButtons: Dialog.Ok
        onClosed: alert.view.dismissError()
        palette.window: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        palette.windowText: ZudevPalette.textPrimary
        palette.text: ZudevPalette.textPrimary

        Label {
            width: dialog.availableWidth
            textFormat: Text.PlainText
            text: alert.message
            wrapMode: Text.Wrap
            color: ZudevPalette.textPrimary
            font.pixelSize: 13
        }
    }
}
