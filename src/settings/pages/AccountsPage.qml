import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The "Comptes" tab: the account cards, searchable, with their options, and the add form.
Flickable {
    id: page

    required property ManageViewState manage
    readonly property bool dark: ZudevPalette.dark

    contentHeight: column.height + 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    // The form scrolls into view at the bottom of the page, then its name field takes the focus.
    Connections {
        target: page.manage
        function onRevealAccountForm() { Qt.callLater(page.revealForm) }
    }

    // The form's bottom edge meets the bottom of the visible area.
    function revealForm() {
        if (!form.visible) return
        // The column places the new form at its next polish: place it now to measure it.
        column.forceLayout()
        const bottom = column.y + form.y + form.height
        scroll.to = Math.max(0, Math.min(bottom - page.height, page.contentHeight - page.height))
        scroll.restart()
        nameField.forceActiveFocus()
    }

    NumberAnimation {
        id: scroll
        target: page
        property: "contentY"
        duration: ZudevMotion.basic.duration
        easing.type: Easing.BezierSpline
        easing.bezierCurve: ZudevMotion.basic.bezierCurve
    }

    Column {
        id: column
        width: Math.min(700, page.width)
        x: (page.width - width) / 2
        spacing: 14

        Item {
            width: parent.width
            height: Math.max(heading.height, 32)

            SettingsHeading {
                id: heading
                width: parent.width - 48
                title: "Comptes"
                subtitle: "Un compte pour tous vos chats et toutes vos machines."
            }

            Rectangle {
                objectName: "addAccountButton"
                anchors.right: parent.right
                width: 32
                height: 32
                radius: 12
                color: ZudevPalette.overlay(page.dark ? 0.07 : 0.1)
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Ajouter un compte")
                Accessible.onPressAction: page.manage.addingAccount = true
                ToolTip.visible: addArea.containsMouse
                ToolTip.text: qsTr("Ajouter un compte")

                SymbolImage {
                    anchors.centerIn: parent
                    symbol: "plus"
                    size: 12
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textPrimary
                }

                MouseArea {
                    id: addArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.manage.addingAccount = true
                }
            }
        }

        SettingsSearchField {
            width: parent.width
            text: page.manage.accountQuery
            placeholder: "Rechercher un compte"
            onEdited: (text) => page.manage.accountQuery = text
        }

        Text {
            visible: page.manage.accountCards.length === 0
            width: parent.width
            topPadding: 24
            bottomPadding: 24
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            text: page.manage.accountsEmptyText
            font.pixelSize: 12
            color: ZudevPalette.textSecondary
        }

        Repeater {
            model: page.manage.accountCards

            delegate: AccountCard {
                required property var modelData
                width: column.width
                card: modelData
                manage: page.manage
            }
        }

        SettingsCard {
            id: form
            objectName: "accountForm"
            visible: page.manage.addingAccount
            width: parent.width
            spacing: 11

            Item {
                width: parent.width
                height: 24

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Ajouter un compte")
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textPrimary
                }

                SymbolImage {
                    anchors.right: parent.right
                    width: 24
                    height: 24
                    symbol: "xmark"
                    size: 10
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textSecondary
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Fermer")

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.manage.addingAccount = false
                    }
                }
            }

            Row {
                spacing: 10

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Fournisseur")
                    font.pixelSize: 11
                    color: ZudevPalette.textSecondary
                }

                RavevSelectionMenu {
                    width: 100
                    anchors.verticalCenter: parent.verticalCenter
                    accessibilityLabel: qsTr("Fournisseur")
                    selection: page.manage.provider
                    options: [{value: "Ravev", title: "Ravev"}, {value: "Claude", title: "Claude"},
                              {value: "OpenRouter", title: "OpenRouter"}]
                    onActivated: (value) => page.manage.provider = value
                }

                SettingsTextField {
                    id: nameField
                    objectName: "accountNameField"
                    width: form.width - 28 - 100 - 68 - 30 - 70
                    anchors.verticalCenter: parent.verticalCenter
                    placeholder: qsTr("Nom du compte")
                    value: page.manage.accountName
                    onPublished: (text) => page.manage.accountName = text
                    onAccepted: {
                        nameField.publish()
                        if (page.manage.canAddAccount) page.manage.addAccount()
                    }
                }

                SettingsButton {
                    objectName: "addAccountConfirm"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Ajouter")
                    minimumWidth: 68
                    minimumHeight: 32
                    enabled: page.manage.canAddAccount
                    onClicked: page.manage.addAccount()
                }
            }

            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: qsTr("Le compte est ajouté à Zudev sur toutes les machines configurées. Sa connexion est vérifiée en arrière-plan ; si le fournisseur exige une autorisation sur un serveur, Zudev l’indique.")
                font.pixelSize: 11
                color: ZudevPalette.textSecondary
            }
        }
    }
}
