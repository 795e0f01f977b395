import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The cloud tab of the settings: the server address, then the sign-in or the signed-in account.
// The settings make it when the tab is selected and drop it when another one is.
ScrollView {
    id: tab

    property var appModel: ZudevApp.model
    readonly property alias cloud: cloudState
    readonly property bool dark: ZudevPalette.dark
    readonly property color outline: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)

    ScrollBar.vertical.policy: ScrollBar.AlwaysOff
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    contentWidth: availableWidth

    CloudSettingsViewState {
        id: cloudState
        model: tab.appModel
    }

    property bool started: false
    Component.onCompleted: {
        started = true
        cloudState.initialize()
    }
    // Out of view: no more polls; back in view: the page starts again.
    onVisibleChanged: {
        if (!visible)
            cloudState.stopPoller()
        else if (started)
            cloudState.initialize()
    }
    Component.onDestruction: cloudState.stopPoller()

    component Section: Rectangle {
        id: section
        default property alias content: body.data
        property string title
        property string symbol
        width: parent.width
        height: frame.implicitHeight + 34
        radius: 12
        color: tab.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 1
        border.color: tab.outline
        // A named group: the masked password field, whose own name Qt withholds, is read within it.
        Accessible.role: Accessible.Grouping
        Accessible.name: cloudState.translated(section.title)
        Column {
            id: frame
            x: 17
            y: 17
            width: parent.width - 34
            spacing: 12
            Row {
                spacing: 6
                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: section.symbol
                    size: 13
                    color: ZudevPalette.textPrimary
                }
                Text {
                    textFormat: Text.PlainText
                    text: cloudState.translated(section.title)
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textPrimary
                }
            }
            Column {
                id: body
                width: parent.width
                spacing: 10
            }
        }
    }

    component Field: TextField {
        height: 34
        leftPadding: 10
        rightPadding: 10
        font.pixelSize: 12
        color: ZudevPalette.textPrimary
        placeholderTextColor: ZudevPalette.textTertiary
        background: Rectangle {
            radius: 12
            color: tab.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
            border.width: 1
            border.color: tab.outline
        }
    }

    component ToggleSwitch: Row {
        id: toggle
        property string label
        property bool checked
        signal toggled(bool on)
        spacing: 8
        opacity: enabled ? 1 : 0.5
        Accessible.role: Accessible.CheckBox
        Accessible.name: label
        Accessible.checkable: true
        Accessible.checked: checked
        Accessible.onToggleAction: if (enabled) toggled(!checked)
        Accessible.onPressAction: if (enabled) toggled(!checked)
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: toggle.label
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ZudevPalette.textPrimary
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 18
            radius: 9
            color: toggle.checked ? ZudevPalette.accentColor(cloudState.accent, "") : ZudevPalette.overlay(tab.dark ? 0.18 : 0.14)
            Rectangle {
                x: toggle.checked ? parent.width - width - 2 : 2
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                radius: 7
                color: "white"
            }
        }
        TapHandler { onTapped: if (toggle.enabled) toggle.toggled(!toggle.checked) }
    }

    component MessageLine: Row {
        property string symbol
        property string text
        property color textColor
        width: parent.width
        spacing: 6
        SymbolImage {
            symbol: parent.symbol
            size: 12
            color: parent.textColor
        }
        Text {
            width: parent.width - 18
            textFormat: Text.PlainText
            text: parent.text
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: parent.textColor
        }
    }

    Item {
        width: tab.availableWidth
        implicitHeight: page.implicitHeight + 48

        Column {
            id: page
            objectName: "cloudPage"
            y: 24
            width: Math.min(730, parent.width - 60)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 24

            Column {
                width: parent.width
                spacing: 6
                Text {
                    text: qsTr("Cloud Zudev")
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textPrimary
                }
                Text {
                    width: parent.width
                    text: qsTr("Un compte Zudev pour retrouver vos réglages, vos machines et les chats que vous choisissez de partager.")
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: ZudevPalette.textSecondary
                }
            }

            Section {
                objectName: "cloudServerSection"
                title: "Serveur"
                symbol: "network"

                Row {
                    width: parent.width
                    spacing: 10
                    BufferedTextField {
                        id: endpointField
                        objectName: "cloudEndpointField"
                        width: parent.width - saveButton.width - 10
                        height: 34
                        leftPadding: 10
                        rightPadding: 10
                        font.family: "monospace"
                        font.pixelSize: 12
                        color: ZudevPalette.textPrimary
                        placeholderTextColor: ZudevPalette.textTertiary
                        placeholder: "https://cloud.example.com"
                        Accessible.name: qsTr("Adresse de l’API Zudev")
                        value: cloudState.endpoint
                        onPublished: (text) => cloudState.endpoint = text
                        background: Rectangle {
                            radius: 12
                            color: tab.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
                            border.width: 1
                            border.color: tab.outline
                        }
                    }
                    SettingsButton {
                        id: saveButton
                        objectName: "cloudSaveEndpointButton"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Enregistrer")
                        enabled: !cloudState.busy
                        onClicked: {
                            endpointField.publish()
                            cloudState.saveEndpoint()
                        }
                    }
                }
                Text {
                    width: parent.width
                    text: qsTr("HTTP est accepté uniquement sur ce Mac ; utilisez HTTPS pour un serveur distant.")
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: ZudevPalette.textTertiary
                }
            }

            Section {
                objectName: "cloudSignInSection"
                visible: !cloudState.signedIn
                title: "Compte Zudev"
                symbol: "person.crop.circle"

                Row {
                    objectName: "cloudModePicker"
                    spacing: 0
                    Accessible.name: qsTr("Mode")
                    Repeater {
                        model: [{title: qsTr("Se connecter"), create: false}, {title: qsTr("Créer un compte"), create: true}]
                        Rectangle {
                            required property var modelData
                            objectName: "cloudMode-" + modelData.title
                            width: 165
                            height: 28
                            radius: 8
                            color: cloudState.createAccount === modelData.create
                                   ? ZudevPalette.overlay(tab.dark ? 0.18 : 0.14) : ZudevPalette.overlay(tab.dark ? 0.06 : 0.05)
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.title
                            Accessible.onPressAction: cloudState.createAccount = modelData.create
                            Text {
                                anchors.centerIn: parent
                                text: parent.modelData.title
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                color: ZudevPalette.textPrimary
                            }
                            TapHandler { onTapped: cloudState.createAccount = parent.modelData.create }
                        }
                    }
                }
                BufferedTextField {
                    id: emailField
                    objectName: "cloudEmailField"
                    width: parent.width
                    height: 34
                    leftPadding: 10
                    rightPadding: 10
                    font.pixelSize: 12
                    color: ZudevPalette.textPrimary
                    placeholderTextColor: ZudevPalette.textTertiary
                    placeholder: qsTr("Adresse e-mail")
                    Accessible.name: qsTr("Adresse e-mail Zudev")
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    value: cloudState.email
                    onPublished: (text) => cloudState.email = text
                    background: Rectangle {
                        radius: 12
                        color: tab.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
                        border.width: 1
                        border.color: tab.outline
                    }
                }
                Field {
                    objectName: "cloudPasswordField"
                    width: parent.width
                    placeholderText: qsTr("Mot de passe")
                    Accessible.name: qsTr("Mot de passe Zudev")
                    echoMode: TextInput.Password
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    text: cloudState.password
                    onTextEdited: cloudState.password = text
                    // Return signs nobody in: only the button does.
                    Keys.onReturnPressed: (event) => event.accepted = true
                    Keys.onEnterPressed: (event) => event.accepted = true
                }
                Item {
                    width: parent.width
                    height: 30
                    SettingsButton {
                        objectName: "cloudAuthButton"
                        anchors.verticalCenter: parent.verticalCenter
                        text: cloudState.authButtonTitle
                        enabled: cloudState.canAuthenticate
                        onClicked: {
                            emailField.publish()
                            cloudState.authenticate()
                        }
                    }
                    BusyIndicator {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 20
                        visible: cloudState.busy
                        running: visible
                    }
                }
                Text {
                    width: parent.width
                    text: qsTr("La connexion Zudev est distincte des comptes Ravev et Claude.")
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: ZudevPalette.textTertiary
                }
            }

            Section {
                objectName: "cloudAccountSection"
                visible: cloudState.signedIn
                title: "Compte connecté"
                symbol: "person.crop.circle.fill"

                Item {
                    width: parent.width
                    height: Math.max(accountText.implicitHeight, 30)
                    Column {
                        id: accountText
                        anchors.left: parent.left
                        anchors.right: accountButtons.left
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 3
                        Text {
                            objectName: "cloudAccountEmail"
                            width: parent.width
                            textFormat: Text.PlainText
                            text: cloudState.accountEmail
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: ZudevPalette.textPrimary
                        }
                        Text {
                            objectName: "cloudDeviceLine"
                            width: parent.width
                            textFormat: Text.PlainText
                            text: cloudState.deviceLine
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: 11
                            color: ZudevPalette.textTertiary
                        }
                        Text {
                            objectName: "cloudLastRefreshLine"
                            visible: cloudState.lastRefreshLine !== ""
                            textFormat: Text.PlainText
                            text: cloudState.lastRefreshLine
                            font.pixelSize: 10
                            color: ZudevPalette.textTertiary
                        }
                    }
                    Row {
                        id: accountButtons
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        SettingsButton {
                            objectName: "cloudRefreshButton"
                            text: qsTr("Actualiser")
                            enabled: !cloudState.busy
                            onClicked: cloudState.refreshAll()
                        }
                        SettingsButton {
                            objectName: "cloudSignOutButton"
                            text: qsTr("Déconnexion")
                            onClicked: cloudState.signOut()
                        }
                    }
                }
            }

            Section {
                objectName: "cloudPreferencesSection"
                visible: cloudState.signedIn
                title: "Préférences partagées"
                symbol: "slider.horizontal.3"

                Item {
                    width: parent.width
                    height: 31
                    Row {
                        spacing: 12
                        RavevSelectionMenu {
                            objectName: "cloudLanguageMenu"
                            width: Math.min(190, implicitWidth)
                            accessibilityLabel: qsTr("Langue")
                            options: [
                                {value: "system", title: qsTr("Automatique")},
                                {value: "fr", title: "Français"},
                                {value: "en", title: "English"},
                                {value: "zh-Hans", title: "简体中文"}
                            ]
                            selection: cloudState.language
                            onActivated: (value) => cloudState.language = value
                        }
                        RavevSelectionMenu {
                            objectName: "cloudThemeMenu"
                            width: Math.min(190, implicitWidth)
                            accessibilityLabel: qsTr("Thème")
                            options: [
                                {value: "system", title: qsTr("Système")},
                                {value: "light", title: qsTr("Clair")},
                                {value: "dark", title: qsTr("Sombre")}
                            ]
                            selection: cloudState.appearance
                            onActivated: (value) => cloudState.appearance = value
                        }
                    }
                    SettingsButton {
                        objectName: "cloudUploadPreferencesButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Synchroniser")
                        enabled: !cloudState.busy
                        onClicked: cloudState.uploadPreferences()
                    }
                }
                Text {
                    width: parent.width
                    text: qsTr("Vos préférences sont appliquées à ce Mac après connexion au compte Zudev.")
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: ZudevPalette.textTertiary
                }
            }

            Section {
                objectName: "cloudMemorySection"
                visible: cloudState.signedIn
                title: "Mémoire partagée"
                symbol: "brain.head.profile"
                CloudMemoryCard { width: parent.width; cloud: cloudState }
            }

            Section {
                objectName: "cloudSelectedChatSection"
                visible: cloudState.signedIn
                title: "Chat sélectionné"
                symbol: "bubble.left.and.bubble.right"

                Text {
                    visible: !cloudState.hasSelectedChat
                    width: parent.width
                    text: qsTr("Sélectionnez un chat pour activer sa synchronisation.")
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: ZudevPalette.textSecondary
                }
                Item {
                    visible: cloudState.hasSelectedChat
                    width: parent.width
                    height: Math.max(chatText.implicitHeight, 24)
                    Column {
                        id: chatText
                        anchors.left: parent.left
                        anchors.right: syncSwitch.left
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        Text {
                            objectName: "cloudSelectedChatTitle"
                            width: parent.width
                            textFormat: Text.PlainText
                            text: cloudState.selectedChatTitle
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: ZudevPalette.textPrimary
                        }
                        Text {
                            objectName: "cloudSelectedChatState"
                            textFormat: Text.PlainText
                            text: cloudState.selectedChatState
                            font.pixelSize: 11
                            color: ZudevPalette.textSecondary
                        }
                    }
                    ToggleSwitch {
                        id: syncSwitch
                        objectName: "cloudChatSyncSwitch"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        label: qsTr("Sync cloud")
                        checked: cloudState.selectedChatShared
                        enabled: !cloudState.busy
                        onToggled: (on) => cloudState.toggleSelectedChat(on)
                    }
                }
                SettingsButton {
                    objectName: "cloudResumeUploadButton"
                    visible: cloudState.hasSelectedChat && cloudState.selectedChatShared
                    text: qsTr("Reprendre l’envoi")
                    enabled: !cloudState.busy
                    onClicked: cloudState.toggleSelectedChat(true)
                }
                Row {
                    objectName: "cloudUploadProgress"
                    visible: cloudState.uploading
                    spacing: 8
                    ProgressBar {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 150
                        from: 0
                        to: Math.max(cloudState.uploadTotal, 1)
                        value: cloudState.uploadCompleted
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: cloudState.uploadStage
                        font.pixelSize: 11
                        color: ZudevPalette.textSecondary
                    }
                    Text {
                        objectName: "cloudUploadCount"
                        textFormat: Text.PlainText
                        text: qsTr("%1/%2").arg(cloudState.uploadCompleted).arg(cloudState.uploadTotal)
                        font.pixelSize: 11
                        color: ZudevPalette.textSecondary
                    }
                }
                Text {
                    visible: cloudState.hasSelectedChat
                    width: parent.width
                    text: qsTr("Seuls les chats activés ici sont envoyés à votre serveur Zudev.")
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: ZudevPalette.textTertiary
                }
            }

            Section {
                objectName: "cloudSSHSection"
                visible: cloudState.signedIn
                title: "Machines SSH"
                symbol: "server.rack"
                CloudSSHCard { width: parent.width; cloud: cloudState; viewport: tab.contentItem }
            }

            Section {
                objectName: "cloudSkillsSection"
                visible: cloudState.signedIn
                title: "Skills"
                symbol: "square.grid.2x2"
                CloudSkillsCard { width: parent.width; cloud: cloudState; viewport: tab.contentItem }
            }

            Section {
                objectName: "cloudSharedChatsSection"
                visible: cloudState.signedIn
                title: "Chats partagés"
                symbol: "cloud"
                SharedChatsCard { width: parent.width; cardState: cloudState.sharedChatsCard; viewport: tab.contentItem }
            }

            MessageLine {
                objectName: "cloudStatusLine"
                visible: cloudState.status !== ""
                symbol: "checkmark.circle"
                text: cloudState.status
                textColor: ZudevPalette.textSecondary
            }

            MessageLine {
                objectName: "cloudErrorLine"
                visible: cloudState.error !== ""
                symbol: "exclamationmark.circle"
                text: cloudState.error
                textColor: tab.dark ? Qt.rgba(255 / 255, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1)
            }
        }
    }
}
