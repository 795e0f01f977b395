import QtQuick
import Zudev

// The project editor with its state, made from its own file when a project is edited: the
// editor's types and the folder panel's load then, not with the window.
ProjectEditorDialog {
    id: overlay

    required property ContentViewState view

    editor: ProjectEditorDialogState {
        id: editor
        Component.onCompleted: overlay.view.presentProjectEditor(editor)
    }
}
