import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zudev

// The pasted Claude token: masked by default, handed to the model, kept open when refused.
Popup {
    id: sheet

    required property ManageViewState manage
    readonly property bool dark: ZudevPalette.dark

    objectName: "claudeTokenSheet"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 500
    modal: true
    closePolicy: Popup.CloseOnEscape
    focus: true
    onClosed: if (manage.claudeTokenPresented) manage.closeClaudeToken()
    visible: manage.claudeTokenPresented
    padding: 24
    onOpened: token.forceActiveFocus()
    // A popup takes no Accessible of its own: its item, the dialog that assistive technologies
    // list, is named here.
    readonly property Binding accessibleNaming: Binding {
        target: sheet.contentItem && sheet.contentItem.parent ? sheet.contentItem.parent.Accessible : null
        property: "name"
        value: qsTr("Connecter Claude")
    }

    readonly property DialogFocus keyboard: DialogFocus {
        target: sheet
        defaultButton: connectButton
    }

    background: Rectangle {
        radius: 12
        color: sheet.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
        border.width: 1
        border.color: ZudevPalette.overlay(0.08)
    }

    contentItem: Column {
        spacing: 16

        Item {
            width: parent.width
            height: 28

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Connecter Claude")
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: ZudevPalette.textPrimary
            }

            SymbolImage {
                anchors.right: parent.right
                width: 28
                height: 28
                symbol: "xmark"
                color: ZudevPalette.textSecondary
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Annuler")

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: sheet.manage.closeClaudeToken()
                }
            }
        }

        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr("Colle le jeton d’abonnement fourni par « claude setup-token ». Zudev le garde dans un fichier privé et le transmet aux VPS configurés. Aucun Trousseau macOS n’est utilisé.")
            font.pixelSize: 12
            color: ZudevPalette.textSecondary
        }

        Row {
            spacing: 8
            // Qt withholds a masked field's own name: the row around it carries it too.
            Accessible.role: Accessible.Grouping
            Accessible.name: qsTr("Jeton OAuth Claude")

            TextField {
                id: token
                objectName: "claudeTokenField"
                width: 500 - 48 - 8 - 36
                height: 38
                leftPadding: 12
                rightPadding: 12
                placeholderText: qsTr("Jeton OAuth Claude")
                Accessible.name: qsTr("Jeton OAuth Claude")
                echoMode: sheet.manage.claudeTokenVisible ? TextInput.Normal : TextInput.Password
                text: sheet.manage.claudeTokenInput
                onTextEdited: sheet.manage.claudeTokenInput = text
                font.pixelSize: 12
                color: ZudevPalette.textPrimary
                placeholderTextColor: ZudevPalette.textTertiary
                background: Rectangle {
                    radius: 12
                    color: sheet.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
                }
            }

            SymbolImage {
                width: 36
                height: 36
                anchors.verticalCenter: parent.verticalCenter
                symbol: sheet.manage.claudeTokenVisible ? "eye.slash" : "eye"
                color: ZudevPalette.textSecondary
                Accessible.role: Accessible.Button
                Accessible.name: sheet.manage.claudeTokenVisible ? qsTr("Masquer le jeton") : qsTr("Afficher le jeton")

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: sheet.manage.claudeTokenVisible = !sheet.manage.claudeTokenVisible
                }
            }
        }

        Item {
            width: parent.width
            height: 30

            SettingsButton {
                text: qsTr("Annuler")
                pixelSize: 12
                onClicked: sheet.manage.closeClaudeToken()
            }

            SettingsButton {
                id: connectButton
                anchors.right: parent.right
                text: qsTr("Connecter")
                pixelSize: 12
                enabled: sheet.manage.canConnectClaudeToken
                onClicked: sheet.manage.connectClaudeToken()
            }
        }
    }
}
