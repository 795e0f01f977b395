import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The OpenRouter tab of the settings: the key card and the card of models offered in chats.
// The settings make it when the tab is selected and drop it when another one is.
ScrollView {
    id: tab

    property var appModel: ZudevApp.model
    readonly property alias settings: settingsState
    readonly property bool dark: ZudevPalette.dark
    readonly property color fill: dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.10)
    readonly property color destructive: dark ? Qt.rgba(255 / 255, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1)

    ScrollBar.vertical.policy: ScrollBar.AlwaysOff
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    contentWidth: availableWidth

    OpenRouterSettingsViewState {
        id: settingsState
        model: tab.appModel
    }

    Component.onCompleted: settingsState.appear()
    Component.onDestruction: settingsState.disappear()

    component ActionButton: Rectangle {
        id: action
        property string title
        property color textColor: ZudevPalette.textPrimary
        property bool enabledAction: true
        signal triggered()
        width: actionLabel.implicitWidth + 24
        height: 30
        radius: 12
        color: tab.fill
        opacity: enabledAction ? 1 : 0.45
        objectName: "openRouterAction-" + title
        Text {
            id: actionLabel
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: action.title
            font.pixelSize: 11
            font.weight: Font.Medium
            color: action.textColor
        }
        TapHandler {
            enabled: action.enabledAction
            onTapped: action.triggered()
        }
        PointerCursor {}
    }

    component Card: Rectangle {
        default property alias content: cardColumn.data
        property alias spacing: cardColumn.spacing
        width: parent.width
        height: cardColumn.implicitHeight + 32
        radius: 12
        color: tab.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 1
        border.color: tab.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
        Column {
            id: cardColumn
            x: 16
            y: 16
            width: parent.width - 32
        }
    }

    Item {
        width: tab.availableWidth
        implicitHeight: page.implicitHeight

        Column {
            id: page
            width: Math.min(720, parent.width)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 19

            Column {
                spacing: 6
                Text {
                    text: qsTr("OpenRouter")
                    font.pixelSize: 24
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textPrimary
                }
                Text {
                    text: qsTr("Gérez la connexion et les modèles proposés dans les chats.")
                    font.pixelSize: 12
                    color: ZudevPalette.textSecondary
                }
            }

            Card {
                spacing: 12

                Item {
                    width: parent.width
                    height: keyTitle.implicitHeight
                    Text {
                        id: keyTitle
                        text: qsTr("Clé API")
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: ZudevPalette.textPrimary
                    }
                    Text {
                        objectName: "openRouterKeyState"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: settingsState.hasKey ? qsTr("Configurée") : qsTr("À configurer")
                        font.pixelSize: 11
                        color: ZudevPalette.textSecondary
                    }
                }

                Row {
                    width: parent.width
                    spacing: 8
                    // Qt withholds a masked field's own name: the row around it carries it too.
                    Accessible.role: Accessible.Grouping
                    Accessible.name: qsTr("Clé API OpenRouter")
                    TextField {
                        id: keyField
                        objectName: "openRouterKeyField"
                        width: parent.width - 38 - 8
                        height: 38
                        leftPadding: 12
                        rightPadding: 12
                        font.family: "monospace"
                        font.pixelSize: 12
                        color: ZudevPalette.textPrimary
                        placeholderText: qsTr("Clé API OpenRouter")
                        placeholderTextColor: ZudevPalette.textTertiary
                        Accessible.name: qsTr("Clé API OpenRouter")
                        echoMode: settingsState.revealsKey ? TextInput.Normal : TextInput.Password
                        text: settingsState.keyDraft
                        onTextEdited: settingsState.keyDraft = text
                        background: Rectangle {
                            radius: 12
                            color: tab.fill
                        }
                    }
                    Rectangle {
                        objectName: "openRouterReveal"
                        width: 38
                        height: 38
                        radius: 12
                        color: tab.fill
                        Accessible.name: settingsState.revealsKey ? qsTr("Masquer la clé OpenRouter") : qsTr("Afficher la clé OpenRouter")
                        ToolTipText {
                            shown: revealHover.hovered
                            text: settingsState.revealsKey ? qsTr("Masquer la clé") : qsTr("Afficher la clé")
                        }
                        SymbolImage {
                            anchors.centerIn: parent
                            symbol: settingsState.revealsKey ? "eye.slash" : "eye"
                            size: 14
                            color: ZudevPalette.textSecondary
                        }
                        HoverHandler {
                            id: revealHover
                        }
                        TapHandler {
                            onTapped: settingsState.revealsKey = !settingsState.revealsKey
                        }
                        PointerCursor {}
                    }
                }

                Item {
                    width: parent.width
                    height: 30
                    Row {
                        spacing: 9
                        ActionButton {
                            title: "Enregistrer"
                            enabledAction: settingsState.canSave
                            onTriggered: settingsState.saveKey()
                        }
                        ActionButton {
                            title: "Vérifier"
                            enabledAction: settingsState.canRefresh
                            onTriggered: settingsState.refreshCatalog(true)
                        }
                        NativeWorkingProgressIndicator {
                            visible: settingsState.isLoading
                            width: 16
                            height: 16
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    ActionButton {
                        anchors.right: parent.right
                        visible: settingsState.hasKey
                        title: "Effacer"
                        textColor: tab.destructive
                        onTriggered: settingsState.clearKey()
                    }
                }

                Text {
                    objectName: "openRouterStatus"
                    visible: settingsState.status !== ""
                    width: parent.width
                    textFormat: Text.PlainText
                    text: settingsState.status
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: ZudevPalette.textSecondary
                }
            }

            Card {
                spacing: 13

                Item {
                    width: parent.width
                    height: modelsHeader.implicitHeight
                    Column {
                        id: modelsHeader
                        width: parent.width - refresh.width - 12
                        spacing: 5
                        Text {
                            text: qsTr("Modèles dans les chats")
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: ZudevPalette.textPrimary
                        }
                        Text {
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: qsTr("Choisissez les modèles exacts. Seuls ceux cochés apparaîtront dans le sélecteur du chat.")
                            font.pixelSize: 11
                            color: ZudevPalette.textSecondary
                        }
                    }
                    ActionButton {
                        id: refresh
                        anchors.right: parent.right
                        title: "Actualiser"
                        enabledAction: settingsState.canRefresh
                        onTriggered: settingsState.refreshCatalog(false)
                    }
                }

                Row {
                    spacing: 7
                    Repeater {
                        model: settingsState.families
                        delegate: Rectangle {
                            required property string modelData
                            readonly property bool chosen: settingsState.family === modelData
                            objectName: "openRouterFamily-" + modelData
                            width: chipLabel.implicitWidth + 22
                            height: 29
                            radius: 12
                            color: chosen ? tab.fill : "transparent"
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData
                            Accessible.checked: chosen
                            Text {
                                id: chipLabel
                                anchors.centerIn: parent
                                textFormat: Text.PlainText
                                text: parent.modelData
                                font.pixelSize: 11
                                font.weight: parent.chosen ? Font.DemiBold : Font.Normal
                                color: ZudevPalette.textPrimary
                            }
                            TapHandler {
                                onTapped: settingsState.family = parent.modelData
                            }
                            PointerCursor {}
                        }
                    }
                }

                BufferedTextField {
                    objectName: "openRouterSearch"
                    width: parent.width
                    height: 36
                    leftPadding: 12
                    rightPadding: 12
                    font.pixelSize: 12
                    color: ZudevPalette.textPrimary
                    placeholder: "Rechercher un modèle"
                    delayMilliseconds: 180
                    value: settingsState.query
                    onPublished: (text) => settingsState.query = text
                    background: Rectangle {
                        radius: 12
                        color: tab.fill
                    }
                }

                ListView {
                    id: list
                    objectName: "openRouterModelList"
                    width: parent.width
                    height: Math.min(320, Math.max(contentHeight, empty.visible ? empty.implicitHeight + 18 : 0))
                    clip: true
                    spacing: 3
                    model: settingsState.familyModels
                    boundsBehavior: Flickable.StopAtBounds
                    delegate: Rectangle {
                        required property var modelData
                        objectName: "openRouterModel-" + modelData.id
                        width: list.width
                        height: Math.max(38, rowColumn.implicitHeight + 10)
                        radius: 12
                        color: modelData.enabled ? tab.fill : "transparent"
                        Accessible.role: Accessible.CheckBox
                        Accessible.name: modelData.name
                        Accessible.checkable: true
                        Accessible.checked: modelData.enabled
                        Accessible.onToggleAction: settingsState.toggle(modelData.id)
                        Accessible.onPressAction: settingsState.toggle(modelData.id)
                        SymbolImage {
                            id: tick
                            x: 9
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: parent.modelData.enabled ? "checkmark.square.fill" : "square"
                            size: 15
                            color: ZudevPalette.textSecondary
                        }
                        Column {
                            id: rowColumn
                            anchors.left: tick.right
                            anchors.leftMargin: 10
                            anchors.right: parent.right
                            anchors.rightMargin: 9
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Text {
                                width: parent.width
                                textFormat: Text.PlainText
                                text: modelData.name
                                elide: Text.ElideRight
                                font.pixelSize: 12
                                color: ZudevPalette.textPrimary
                            }
                            Text {
                                width: parent.width
                                textFormat: Text.PlainText
                                text: modelData.id
                                elide: Text.ElideMiddle
                                font.pixelSize: 10
                                color: ZudevPalette.textTertiary
                            }
                        }
                        TapHandler {
                            onTapped: settingsState.toggle(parent.modelData.id)
                        }
                        PointerCursor {}
                    }

                    Text {
                        id: empty
                        visible: list.count === 0
                        x: 9
                        y: 9
                        width: list.width - 18
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: settingsState.emptyListText
                        font.pixelSize: 11
                        color: ZudevPalette.textSecondary
                    }
                }

                Text {
                    objectName: "openRouterCount"
                    textFormat: Text.PlainText
                    text: settingsState.countText
                    font.pixelSize: 11
                    color: ZudevPalette.textSecondary
                }
            }
        }
    }
}
