import QtQuick
import Zudev

// The "Erreur" alert, in the look of the window's confirmations: up while the model holds an
// error text; "OK", Escape or any other way of closing it clears the text, and a new text
// brings it up again. Its texts are shown as plain text.
Item {
    id: alert

    required property ContentViewState view
    readonly property string message: view.errorText

    ConfirmationDialog {
        objectName: "errorAlert"
        shown: alert.message !== ""
        title: qsTr("Erreur")
        message: alert.message
        confirmTitle: qsTr("OK")
        cancellable: false
        destructive: false
        onConfirmed: alert.view.dismissError()
        onCancelled: alert.view.dismissError()
    }
}
