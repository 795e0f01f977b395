import QtQuick
import Zudev

// The settings over the whole window: a dimmed backdrop that closes them when clicked, and the
// settings panel centred, the window less 16 on each side, at most 1040 × 740.
Item {
    id: overlay

    required property ContentViewState view
    readonly property size panelSize: view.settingsPanelSize(width, height)

    visible: view.showManage
    onVisibleChanged: if (visible) forceActiveFocus()
    Keys.onEscapePressed: view.showManage = false

    MouseArea {
        anchors.fill: parent
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Fermer les réglages en cliquant à côté")
        Accessible.onPressAction: overlay.view.showManage = false
        onClicked: overlay.view.showManage = false

        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.46)
        }
    }

    Rectangle {
        anchors.centerIn: parent
        width: overlay.panelSize.width
        height: overlay.panelSize.height
        radius: 12
        clip: true
        color: ZudevPalette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
        border.width: 1
        border.color: ZudevPalette.overlay(0.08)

        // Clicks on the panel never reach the backdrop.
        MouseArea {
            anchors.fill: parent
        }

        // Slot: the settings (model, onClose, initialTab = manageInitialTab).
        Loader {
            anchors.fill: parent
            active: overlay.visible
            sourceComponent: ViewSlot {
                name: "ManageView · " + overlay.view.manageInitialTab
                closable: true
                onClose: overlay.view.showManage = false
            }
        }
    }
}
