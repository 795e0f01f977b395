import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Zudev

// The main window's content: the navigation rail's column, the sidebar and the main column,
// laid out by the widths of ContentViewState.
Item {
    id: root

    readonly property alias view: view
    readonly property bool dark: ZudevPalette.dark

    ContentViewState {
        id: view
        windowWidth: root.width
        windowHeight: root.height
    }

    Component.onCompleted: {
        view.migrateStoredWidths()
        view.observeModel(ZudevApp.model)
    }

    Connections {
        target: ZudevApp
        function onModelChanged() { view.observeModel(ZudevApp.model) }
    }

    // The window's file panel: each chosen file goes to the selected chat's draft.
    function openAttachmentPanel() {
        if (!root.Window.window) {
            if (ZudevApp.model) ZudevApp.model.errorText = "La fenêtre Zudev est introuvable."
            return
        }
        attachmentPanel.open()
    }

    FileDialog {
        id: attachmentPanel
        fileMode: FileDialog.OpenFiles
        onAccepted: chatColumn.chatState.addAttachmentFiles(selectedFiles)
    }

    function openSearch() {
        if (!view.newChatCreating) view.searchPresented = true
    }

    Connections {
        target: NotificationCenter
        function onOpenZudevSearch() { root.openSearch() }
    }

    // The settings window: one at a time; asked again, it shows the tab and comes forward.
    function openSettings(tab) {
        if (tab !== undefined) view.manageInitialTab = tab
        if (view.showManage && manageWindow.item) manageWindow.item.reopen(view.manageInitialTab)
        else view.showManage = true
    }

    Loader {
        id: manageWindow
        objectName: "manageWindowLoader"
        active: view.showManage
        sourceComponent: ManageWindow {
            transientParent: root.Window.window
            initialTab: view.manageInitialTab
            visible: true
            // Closed by any means: the next opening starts again on "Comptes" with a fresh state.
            onVisibleChanged: if (!visible) Qt.callLater(root.settingsClosed)
        }
    }

    function settingsClosed() {
        view.showManage = false
        view.manageInitialTab = "Comptes"
    }

    Rectangle {
        anchors.fill: parent
        color: root.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
    }

    Row {
        anchors.fill: parent

        PrimaryNavigationRail {
            id: rail
            height: parent.height
            model: ZudevApp.model
            selection: "home"
            onSearchRequested: root.openSearch()
            onSettingsRequested: root.openSettings()
        }

        Rectangle {
            id: sidebar
            visible: view.sidebarVisibleInLayout
            width: view.displayedSidebarWidth
            height: parent.height
            color: ZudevApp.windowBackground

            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: ZudevPalette.overlay(0.08)
            }

            // The model's projects and chats, as titles, until the sidebar rows are drawn.
            ListView {
                anchors.fill: parent
                anchors.topMargin: 12
                clip: true
                model: ZudevApp.model ? ZudevApp.model.sidebar : null
                delegate: Text {
                    required property string kind
                    required property string title
                    required property string threadID
                    width: ListView.view.width
                    height: kind === "project" ? 30 : 28
                    leftPadding: kind === "project" ? 12 : 24
                    rightPadding: 12
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    text: title
                    font.pixelSize: 13
                    font.weight: kind === "project" ? Font.DemiBold : Font.Normal
                    color: kind === "project" ? ZudevPalette.textSecondary : ZudevPalette.textPrimary

                    TapHandler {
                        enabled: parent.kind === "chat"
                        onTapped: ZudevApp.model.selectThread(parent.threadID)
                    }
                }
            }
        }

        Item {
            id: mainColumn
            width: root.width - rail.width - (sidebar.visible ? sidebar.width : 0)
            height: parent.height

            ChatColumn {
                id: chatColumn
                anchors.fill: parent
                visible: threadID !== ""
                appModel: ZudevApp.model
                view: view
                threadID: ZudevApp.model ? ZudevApp.model.selectedThreadID : ""
            }
        }
    }

    // A fresh palette each time it opens: empty field, first row selected.
    Loader {
        anchors.fill: parent
        active: view.searchPresented
        sourceComponent: SearchPalette {
            model: ZudevApp.model
            onClosed: view.searchPresented = false
        }
    }

    // The "Erreur" alert: up while the model holds an error text, above everything else; "OK" or
    // any other way of closing it clears the text, and a new text brings it up again.
    Dialog {
        id: errorAlert
        objectName: "errorAlert"
        readonly property var appModel: ZudevApp.model
        readonly property string message: appModel ? appModel.errorText : ""

        anchors.centerIn: parent
        width: Math.min(420, root.width - 40)
        modal: true
        z: 1000
        title: qsTr("Erreur")
        standardButtons: Dialog.Ok
        closePolicy: Popup.CloseOnEscape
        visible: message !== ""
        onClosed: if (appModel) appModel.errorText = ""

        Label {
            width: errorAlert.availableWidth
            text: errorAlert.message
            wrapMode: Text.Wrap
            font.pixelSize: 13
        }
    }
}
