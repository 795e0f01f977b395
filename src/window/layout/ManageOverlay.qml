import QtQuick
import Zudev

// The settings over the whole window: a dimmed backdrop whose click closes them, and the
// settings in a rounded card with 16 of room on every side, at most 1040 × 740. It takes the
// keyboard while it is up, so nothing typed reaches the window behind it.
FocusScope {
    id: overlay

    required property ContentViewState view
    readonly property alias settings: settings
    readonly property bool dark: ZudevPalette.dark

    function close() {
        view.showManage = false
    }

    focus: true
    Component.onCompleted: forceActiveFocus()

    DialogFocus { target: card }

    // The topmost sheet or alert first, else the settings.
    Shortcut {
        sequence: "Escape"
        onActivated: settings.handleEscape()
    }

    Rectangle {
        objectName: "manageBackdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.46)
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Fermer les réglages en cliquant à côté")
        Accessible.onPressAction: overlay.close()

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            // The window behind takes no hover nor wheel either.
            hoverEnabled: true
            onWheel: (wheel) => wheel.accepted = true
            onClicked: (mouse) => { if (mouse.button === Qt.LeftButton) overlay.close() }
        }
    }

    PanelShadowFrame {
        target: card
        color: Qt.rgba(0, 0, 0, 0.35)
        radius: 30
        offsetY: 16
        cornerRadius: 12
    }

    Item {
        id: card
        objectName: "manageCard"
        width: overlay.view.manageCardWidth
        height: overlay.view.manageCardHeight
        x: (overlay.width - width) / 2
        y: (overlay.height - height) / 2

        // Clicks inside the card never reach the backdrop.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        ManageView {
            id: settings
            anchors.fill: parent
            cornerRadius: 12
            appModel: overlay.view.model
            initialTab: overlay.view.manageInitialTab
            onCloseRequested: overlay.close()
        }

        Rectangle {
            objectName: "manageCardOutline"
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: ZudevPalette.overlay(0.08)
        }
    }
}
