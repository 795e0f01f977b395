import QtQuick
import Zudev

// The confirmation of the removal the window holds; its title and text are shown as they are.
ConfirmationDialog {
    required property ManageViewState manage

    objectName: "removalAlert"
    shown: manage.hasRemoval
    title: manage.removalTitle
    message: manage.removalDetail
    onConfirmed: manage.confirmRemoval()
    onCancelled: manage.cancelRemoval()
}
