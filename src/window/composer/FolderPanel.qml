import QtQuick
import QtQuick.Dialogs

// The folder panel the model asks for, in its own file so the dialogs load on first use.
FolderDialog {
}
