import QtQuick
import QtQuick.Dialogs

// The file panel of the composers: files only, several at once.
FileDialog {
    signal chosen(var urls)

    fileMode: FileDialog.OpenFiles
    onAccepted: chosen(selectedFiles)
}
