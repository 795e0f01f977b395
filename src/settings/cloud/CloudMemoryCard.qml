import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The memory section of the cloud page: the switch of this machine's memory and the memories the
// server proposes, each kept or dropped by the user.
Column {
    id: card

    required property CloudSettingsViewState cloud
    readonly property bool dark: ZudevPalette.dark
    readonly property color accentColor: ZudevPalette.accentColor(cloud.accent, "")

    spacing: 10

    Row {
        id: memorySwitch
        objectName: "cloudMemorySwitch"
        spacing: 8
        Accessible.role: Accessible.CheckBox
        Accessible.name: label.text
        Accessible.checkable: true
        Accessible.checked: card.cloud.memoryEnabled
        Accessible.onToggleAction: card.cloud.memoryEnabled = !card.cloud.memoryEnabled
        Accessible.onPressAction: card.cloud.memoryEnabled = !card.cloud.memoryEnabled

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 18
            radius: 9
            color: card.cloud.memoryEnabled ? card.accentColor : ZudevPalette.overlay(card.dark ? 0.18 : 0.14)
            Rectangle {
                x: card.cloud.memoryEnabled ? parent.width - width - 2 : 2
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                radius: 7
                color: "white"
                Behavior on x { NumberAnimation { duration: 120 } }
            }
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Activer la mémoire pour Ravev et Claude")
            font.pixelSize: 12
            color: ZudevPalette.textPrimary
        }
        TapHandler { onTapped: card.cloud.memoryEnabled = !card.cloud.memoryEnabled }
    }

    Text {
        width: parent.width
        text: qsTr("Les tours des agents sont envoyés à l’API Zudev pour extraire et retrouver des décisions utiles. Désactivé par défaut ; la mémoire reste liée à votre compte Zudev.")
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: ZudevPalette.textSecondary
    }

    Item {
        width: parent.width
        height: refreshButton.height
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Souvenirs à examiner")
            font.pixelSize: 11
            font.weight: Font.Medium
            color: ZudevPalette.textPrimary
        }
        SettingsButton {
            id: refreshButton
            objectName: "cloudMemoryRefreshButton"
            anchors.right: parent.right
            text: qsTr("Actualiser")
            enabled: !card.cloud.busy
            onClicked: card.cloud.refreshProposedMemories()
        }
    }

    Text {
        objectName: "cloudMemoryEmpty"
        visible: candidates.count === 0
        text: card.cloud.translated("Aucune proposition en attente.")
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: ZudevPalette.textSecondary
    }

    Repeater {
        id: candidates
        model: card.cloud.memoryRows
        Rectangle {
            id: panel
            required property var modelData
            required property int index
            objectName: "cloudMemory-" + index
            width: card.width
            height: lines.implicitHeight + 20
            radius: 12
            color: card.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
            Column {
                id: lines
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 7
                TextEdit {
                    width: parent.width
                    textFormat: TextEdit.PlainText
                    text: panel.modelData.content
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 12
                    color: ZudevPalette.textPrimary
                    selectionColor: card.accentColor
                }
                Item {
                    width: parent.width
                    height: Math.max(keepButton.height, facts.implicitHeight)
                    Row {
                        id: facts
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - buttons.width - 8
                        spacing: 8
                        clip: true
                        Text {
                            textFormat: Text.PlainText
                            text: panel.modelData.kind
                            font.pixelSize: 10
                            color: ZudevPalette.textSecondary
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: panel.modelData.scope
                            maximumLineCount: 1
                            font.pixelSize: 10
                            color: ZudevPalette.textSecondary
                        }
                    }
                    Row {
                        id: buttons
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        SettingsButton {
                            objectName: "cloudMemoryDropButton"
                            text: qsTr("Ignorer")
                            pixelSize: 10
                            minimumHeight: 24
                            enabled: !card.cloud.busy
                            onClicked: card.cloud.reviewMemory(panel.modelData.id, "DISABLED")
                        }
                        SettingsButton {
                            id: keepButton
                            objectName: "cloudMemoryKeepButton"
                            text: qsTr("Conserver")
                            pixelSize: 10
                            minimumHeight: 24
                            color: card.accentColor
                            textColor: "white"
                            enabled: !card.cloud.busy
                            onClicked: card.cloud.reviewMemory(panel.modelData.id, "ACTIVE")
                        }
                    }
                }
            }
        }
    }
}
