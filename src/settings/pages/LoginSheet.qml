import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zudev

// The interactive login: its transcript, which follows its end unless the user scrolled up, and
// the line typed for it. Shown while the model runs a login; closing it stops the login.
Popup {
    id: sheet

    required property QtObject appModel
    required property ManageViewState manage
    readonly property bool dark: ZudevPalette.dark
    readonly property color accent: manage.accentColor

    objectName: "loginSheet"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 590
    modal: true
    closePolicy: Popup.CloseOnEscape
    focus: true
    onClosed: if (appModel && appModel.loginActive) manage.dismissLogin()
    visible: appModel ? appModel.loginActive : false
    padding: 0

    // Return in the line sends it.
    readonly property DialogFocus keyboard: DialogFocus { target: sheet }

    background: Rectangle {
        radius: 12
        color: sheet.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
        border.width: 1
        border.color: ZudevPalette.overlay(0.08)
    }

    contentItem: Column {
        Item {
            width: parent.width
            height: 32 + 15

            Rectangle {
                objectName: "loginClose"
                anchors.right: parent.right
                anchors.rightMargin: 15
                y: 15
                width: 32
                height: 32
                radius: 16
                color: ZudevPalette.overlay(sheet.dark ? 0.07 : 0.1)
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Fermer la connexion")
                ToolTip.visible: closeArea.containsMouse
                ToolTip.text: qsTr("Fermer la connexion")

                SymbolImage {
                    anchors.centerIn: parent
                    symbol: "xmark"
                    size: 11
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textSecondary
                }

                MouseArea {
                    id: closeArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: sheet.manage.dismissLogin()
                }
            }
        }

        Column {
            x: 42
            width: parent.width - 84
            bottomPadding: 22
            spacing: 9

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 54
                height: 54
                radius: 12
                color: Qt.rgba(sheet.accent.r, sheet.accent.g, sheet.accent.b, 0.1)

                SymbolImage {
                    anchors.centerIn: parent
                    symbol: "person.crop.circle.badge.checkmark"
                    size: 26
                    color: sheet.accent
                }
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Connexion du compte")
                font.pixelSize: 21
                font.weight: Font.DemiBold
                color: ZudevPalette.textPrimary
            }

            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Suivez les étapes affichées pour connecter le profil isolé de Zudev.")
                font.pixelSize: 12
                color: ZudevPalette.textSecondary
            }
        }

        Rectangle {
            x: 30
            width: parent.width - 60
            height: 168
            radius: 12
            color: sheet.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
            border.width: 1
            border.color: ZudevPalette.overlay(0.08)

            Flickable {
                id: transcript
                objectName: "loginTranscript"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                contentHeight: output.height
                boundsBehavior: Flickable.StopAtBounds
                // Follows the end while the user has not scrolled away from it.
                property bool followsEnd: true
                onMovementEnded: followsEnd = contentY >= contentHeight - height - 4
                onContentHeightChanged: if (followsEnd) contentY = Math.max(0, contentHeight - height)
                ScrollBar.vertical: ScrollBar {}

                TextEdit {
                    id: output
                    width: transcript.width
                    padding: 15
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    text: sheet.appModel ? sheet.appModel.loginOutput : ""
                    font.family: "monospace"
                    font.pixelSize: 11
                    color: ZudevPalette.textSecondary
                }
            }
        }

        Row {
            x: 30
            topPadding: 16
            bottomPadding: 30
            spacing: 9

            BufferedTextField {
                id: input
                objectName: "loginInput"
                width: 590 - 60 - 9 - 78
                height: 36
                leftPadding: 11
                rightPadding: 11
                placeholder: qsTr("Code de connexion, si demandé")
                value: sheet.appModel ? sheet.appModel.loginInput : ""
                font.pixelSize: 12
                color: ZudevPalette.textPrimary
                placeholderTextColor: ZudevPalette.textTertiary
                onPublished: (text) => { if (sheet.appModel) sheet.appModel.loginInput = text }
                onAccepted: {
                    input.publish()
                    sheet.appModel.submitLoginInput()
                }
                background: Rectangle {
                    radius: 12
                    color: sheet.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
                    border.width: 1
                    border.color: ZudevPalette.overlay(0.08)
                }
            }

            Rectangle {
                id: send
                readonly property bool ready: sheet.appModel ? sheet.appModel.loginInput !== "" : false
                objectName: "loginSend"
                width: 78
                height: 36
                radius: 12
                color: ready ? sheet.accent : ZudevPalette.overlay(sheet.dark ? 0.07 : 0.1)
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Envoyer")

                Text {
                    anchors.centerIn: parent
                    text: qsTr("Envoyer")
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: send.ready ? "white" : ZudevPalette.textTertiary
                }

                MouseArea {
                    anchors.fill: parent
                    enabled: send.ready
                    onClicked: sheet.appModel.submitLoginInput()
                }
            }
        }
    }
}
