import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The SSH machines section of the cloud page: the account's shared configurations, each switched
// on or off for this machine, and the form that adds one to the account.
Column {
    id: card

    required property CloudSettingsViewState cloud
    readonly property bool dark: ZudevPalette.dark
    readonly property color outline: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
    readonly property color accentColor: ZudevPalette.accentColor(cloud.accent, "")
    // The page's scrolling view: only the rows in its sight are made.
    property Flickable viewport: null
    // Read once per change of the list, not per row.
    readonly property var rows: cloud.sshRows

    spacing: 10

    component FormField: BufferedTextField {
        height: 30
        leftPadding: 9
        rightPadding: 9
        font.pixelSize: 12
        color: ZudevPalette.textPrimary
        placeholderTextColor: ZudevPalette.textTertiary
        background: Rectangle {
            radius: 8
            color: card.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
            border.width: 1
            border.color: card.outline
        }
    }

    Item {
        width: parent.width
        height: toggleForm.height
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Configurations disponibles sur vos appareils")
            font.pixelSize: 11
            color: ZudevPalette.textSecondary
        }
        SettingsButton {
            id: toggleForm
            objectName: "cloudSSHFormButton"
            anchors.right: parent.right
            text: card.cloud.translated(card.cloud.showSSHForm ? "Annuler" : "Ajouter")
            enabled: !card.cloud.busy
            onClicked: card.cloud.showSSHForm = !card.cloud.showSSHForm
        }
    }

    Column {
        id: form
        objectName: "cloudSSHForm"
        visible: card.cloud.showSSHForm
        width: parent.width
        spacing: 8

        // Every field hands its draft over before the click reads the form.
        function publishAll() {
            labelField.publish(); hostField.publish(); portField.publish()
            userField.publish(); jumpField.publish(); peerField.publish()
        }

        Row {
            width: parent.width
            spacing: 8
            FormField {
                id: labelField
                objectName: "cloudSSHLabelField"
                width: (parent.width - 55 - 16) / 2
                placeholder: qsTr("Nom")
                value: card.cloud.sshLabel
                onPublished: (text) => card.cloud.sshLabel = text
            }
            FormField {
                id: hostField
                objectName: "cloudSSHHostField"
                width: (parent.width - 55 - 16) / 2
                placeholder: qsTr("Hôte")
                value: card.cloud.sshHost
                onPublished: (text) => card.cloud.sshHost = text
            }
            FormField {
                id: portField
                objectName: "cloudSSHPortField"
                width: 55
                placeholder: qsTr("Port")
                value: card.cloud.sshPort
                onPublished: (text) => card.cloud.sshPort = text
            }
        }
        Row {
            width: parent.width
            spacing: 8
            FormField {
                id: userField
                objectName: "cloudSSHUserField"
                width: (parent.width - 16) / 3
                placeholder: qsTr("Utilisateur")
                value: card.cloud.sshUsername
                onPublished: (text) => card.cloud.sshUsername = text
            }
            FormField {
                id: jumpField
                objectName: "cloudSSHJumpField"
                width: (parent.width - 16) / 3
                placeholder: qsTr("ProxyJump")
                value: card.cloud.sshProxyJump
                onPublished: (text) => card.cloud.sshProxyJump = text
            }
            FormField {
                id: peerField
                objectName: "cloudSSHPeerField"
                width: (parent.width - 16) / 3
                placeholder: qsTr("Peer NetBird")
                value: card.cloud.sshNetbirdPeer
                onPublished: (text) => card.cloud.sshNetbirdPeer = text
            }
        }
        SettingsButton {
            objectName: "cloudSSHSubmitButton"
            text: qsTr("Ajouter la configuration")
            color: card.accentColor
            textColor: "white"
            enabled: !card.cloud.busy && card.cloud.sshFormComplete
            onClicked: {
                form.publishAll()
                card.cloud.addSSH()
            }
        }
    }

    Text {
        objectName: "cloudSSHEmpty"
        visible: card.rows.length === 0
        text: card.cloud.translated("Aucune configuration SSH partagée.")
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: ZudevPalette.textSecondary
    }

    FontMetrics { id: titleMetrics; font.pixelSize: 12; font.weight: Font.Medium }
    FontMetrics { id: hostMetrics; font.pixelSize: 11 }

    VirtualRows {
        id: sshList
        objectName: "cloudSSHRows"
        visible: count > 0
        width: parent.width
        count: card.rows.length
        rowHeight: Math.max(40, Math.ceil(titleMetrics.height) + Math.ceil(hostMetrics.height) + 3 + 8)
        viewport: card.viewport
        delegate: Item {
            id: row
            readonly property int index: parent ? parent.row : -1
            readonly property var modelData: card.rows[index] ?? ({})
            objectName: "cloudSSHRow-" + index

            Column {
                id: titles
                anchors.left: parent.left
                anchors.right: switchButton.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    text: row.modelData.title ?? ""
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: ZudevPalette.textPrimary
                }
                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    text: row.modelData.host ?? ""
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: ZudevPalette.textSecondary
                }
            }
            SettingsButton {
                id: switchButton
                objectName: "cloudSSHSwitch-" + row.index
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: card.cloud.translated(row.modelData.enabled ? "Désactiver" : "Activer")
                enabled: !card.cloud.busy && row.modelData.switchable === true
                onClicked: card.cloud.toggleTemplate(row.index)
            }
            Rectangle {
                visible: row.index < sshList.count - 1
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: card.outline
            }
        }
    }

    Text {
        width: parent.width
        text: qsTr("La configuration est partagée ; l’activation reste propre à cet appareil.")
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: ZudevPalette.textTertiary
    }
}
