import QtQuick
import Zudev

// The main window's content: the row of columns with the archive toast over it, then the
// overlays in their order (compact activity rail, search, settings, project dialogs, rename,
// custom model) and the "Erreur" alert above all. The overlays are made when first wanted.
Item {
    id: root

    readonly property alias view: view
    readonly property bool dark: ZudevPalette.dark

    ContentViewState {
        id: view
        model: ZudevApp.model
        windowWidth: root.width
        windowHeight: root.height
    }

    Component.onCompleted: view.appeared()

    // The folder panel the model asks for (a new chat's folder, a folder to authorise), made when
    // first asked for.
    Loader {
        id: folderPanel
        active: false
        source: Qt.resolvedUrl("FolderPanel.qml")
        onLoaded: {
            const panel = item
            panel.accepted.connect(() => view.answerFolderPanel(panel.selectedFolder))
            panel.rejected.connect(() => view.answerFolderPanel(""))
        }
    }

    Connections {
        target: view
        function onFolderPanelRequested(startFolder, title, acceptLabel) {
            folderPanel.active = true
            const panel = folderPanel.item
            panel.title = title
            panel.acceptLabel = acceptLabel
            panel.currentFolder = startFolder
            panel.open()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: root.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
    }

    MainLayout {
        id: layout
        anchors.fill: parent
        view: view
    }

    ArchiveToast {
        anchors.horizontalCenter: parent.horizontalCenter
        y: layout.toolbarHeight + 9
        view: view
    }

    OnDemandLoader {
        anchors.fill: parent
        wanted: view.compactRailShown
        address: Qt.resolvedUrl("CompactActivityRail.qml")
        initialProperties: ({view: view})
    }

    // A fresh palette each time it opens: empty field, first row selected.
    OnDemandLoader {
        anchors.fill: parent
        wanted: view.searchPresented
        address: Qt.resolvedUrl("SearchPalette.qml")
        initialProperties: ({model: view.model})
        onLoaded: {
            item.closed.connect(view.closeSearch)
            item.newChatRequested.connect((projectID) => view.openNewChatInProject(projectID))
        }
    }

    // The settings, made afresh each time they open.
    OnDemandLoader {
        objectName: "manageOverlayLoader"
        anchors.fill: parent
        wanted: view.showManage
        address: Qt.resolvedUrl("ManageOverlay.qml")
        initialProperties: ({view: view})
    }

    // The project dialogs: the editor, then the two confirmations.
    OnDemandLoader {
        anchors.fill: parent
        wanted: view.editingProjectKey !== ""
        address: Qt.resolvedUrl("ProjectEditorOverlay.qml")
        initialProperties: ({view: view})
    }

    OnDemandLoader {
        anchors.fill: parent
        wanted: view.archivingProjectKey !== ""
        address: Qt.resolvedUrl("ProjectConfirmation.qml")
        initialProperties: ({title: qsTr("Archiver les chats du projet ?"),
                             message: qsTr("Les chats restent accessibles dans les archives."),
                             confirmTitle: qsTr("Archiver les chats")})
        onLoaded: {
            item.confirm.connect(() => view.confirmArchiveProject())
            item.dismiss.connect(() => view.dismissArchiveProject())
        }
    }

    OnDemandLoader {
        anchors.fill: parent
        wanted: view.removingProjectKey !== ""
        address: Qt.resolvedUrl("ProjectConfirmation.qml")
        initialProperties: ({title: qsTr("Retirer le projet de la barre latérale ?"),
                             message: qsTr("Les chats seront archivés. Aucun dossier ni fichier ne sera supprimé du disque."),
                             confirmTitle: qsTr("Retirer le projet"),
                             destructive: true})
        onLoaded: {
            item.confirm.connect(() => view.confirmRemoveProject())
            item.dismiss.connect(() => view.dismissRemoveProject())
        }
    }

    OnDemandLoader {
        anchors.fill: parent
        wanted: view.renamingThreadID !== ""
        address: Qt.resolvedUrl("QuickTextDialog.qml")
        initialProperties: ({title: "Renommer le chat", placeholder: "Titre", actionTitle: "Enregistrer"})
        onLoaded: {
            // Read now: the chat and its title change together, and the initial properties'
            // binding may not have heard of it yet when the dialog is made.
            item.initialText = view.renamingThreadTitle
            item.cancel.connect(() => view.cancelRename())
            item.save.connect((text) => view.saveRename(text))
        }
    }

    OnDemandLoader {
        anchors.fill: parent
        wanted: view.customModelThreadID !== ""
        address: Qt.resolvedUrl("QuickTextDialog.qml")
        initialProperties: ({title: "Autre modèle", placeholder: "Identifiant du modèle", actionTitle: "Utiliser",
                             initialText: view.customModelText})
        onLoaded: {
            item.cancel.connect(() => view.cancelCustomModel())
            item.save.connect((text) => view.saveCustomModel(text))
        }
    }

    // Made with the first error, then kept: it opens and closes with the model's text.
    OnDemandLoader {
        anchors.fill: parent
        wanted: view.errorText !== ""
        keep: true
        address: Qt.resolvedUrl("ErrorAlert.qml")
        initialProperties: ({view: view})
    }
}
