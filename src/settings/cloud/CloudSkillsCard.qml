import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The skills section of the cloud page: the account's shared skills, one open at a time to read
// it, each switched on or off for this machine, and the form that adds one to the account.
Column {
    id: card

    required property CloudSettingsViewState cloud
    readonly property bool dark: ZudevPalette.dark
    readonly property color outline: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
    readonly property color fill: dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
    readonly property color accentColor: ZudevPalette.accentColor(cloud.accent, "")
    // The page's scrolling view: only the rows in its sight are made.
    property Flickable viewport: null
    // Read once per change of the list, not per row.
    readonly property var rows: cloud.skillRows

    spacing: 10

    component FormField: BufferedTextField {
        width: parent.width
        height: 30
        leftPadding: 9
        rightPadding: 9
        font.pixelSize: 12
        color: ZudevPalette.textPrimary
        placeholderTextColor: ZudevPalette.textTertiary
        background: Rectangle {
            radius: 8
            color: card.fill
            border.width: 1
            border.color: card.outline
        }
    }

    Item {
        width: parent.width
        height: toggleForm.height
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Disponibles sur vos appareils")
            font.pixelSize: 11
            color: ZudevPalette.textSecondary
        }
        SettingsButton {
            id: toggleForm
            objectName: "cloudSkillFormButton"
            anchors.right: parent.right
            text: card.cloud.translated(card.cloud.showSkillForm ? "Annuler" : "Ajouter")
            enabled: !card.cloud.busy
            onClicked: card.cloud.showSkillForm = !card.cloud.showSkillForm
        }
    }

    Column {
        id: form
        objectName: "cloudSkillForm"
        visible: card.cloud.showSkillForm
        width: parent.width
        spacing: 8

        FormField {
            id: nameField
            objectName: "cloudSkillNameField"
            placeholder: qsTr("Nom de la skill")
            value: card.cloud.skillName
            onPublished: (text) => card.cloud.skillName = text
        }
        FormField {
            id: descriptionField
            objectName: "cloudSkillDescriptionField"
            placeholder: qsTr("Description")
            value: card.cloud.skillDescription
            onPublished: (text) => card.cloud.skillDescription = text
        }
        ScrollView {
            width: parent.width
            height: 95
            background: Rectangle {
                radius: 12
                color: "transparent"
                border.width: 1
                border.color: card.outline
            }
            TextArea {
                objectName: "cloudSkillContentField"
                text: card.cloud.skillContent
                onTextChanged: if (text !== card.cloud.skillContent) card.cloud.skillContent = text
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                font.pixelSize: 12
                color: ZudevPalette.textPrimary
                selectionColor: card.accentColor
                background: null
                Accessible.name: qsTr("Contenu de la skill")
            }
        }
        SettingsButton {
            objectName: "cloudSkillSubmitButton"
            text: qsTr("Ajouter la skill")
            color: card.accentColor
            textColor: "white"
            enabled: !card.cloud.busy && card.cloud.skillFormComplete
            onClicked: {
                nameField.publish()
                descriptionField.publish()
                card.cloud.addSkill()
            }
        }
    }

    Text {
        objectName: "cloudSkillsEmpty"
        visible: card.rows.length === 0
        text: card.cloud.translated("Aucune skill partagée.")
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: ZudevPalette.textSecondary
    }

    VirtualRows {
        id: entries
        objectName: "cloudSkillRows"
        visible: count > 0
        width: parent.width
        count: card.rows.length
        // A closed row: its 36-point head, 6 points, the separator.
        rowHeight: 43
        trailingGap: 7
        openRow: card.cloud.openSkillRow
        openHeadHeight: 36
        viewport: card.viewport

        delegate: Item {
            id: entry
            readonly property int index: parent ? parent.row : -1
            readonly property var modelData: card.rows[index] ?? ({})
            readonly property bool open: index === entries.openRow
            objectName: "cloudSkillRow-" + index

            Item {
                width: parent.width
                height: 36
                Row {
                    id: titleButton
                    objectName: "cloudSkillTitle-" + entry.index
                    anchors.left: parent.left
                    anchors.right: switchButton.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    height: 32
                    spacing: 7
                    Accessible.role: Accessible.Button
                    Accessible.name: entry.modelData.title ?? ""
                    Accessible.onPressAction: card.cloud.selectSkill(entry.index)
                    SymbolImage {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: entry.open ? "chevron.down" : "chevron.right"
                        size: 9
                        font.weight: Font.DemiBold
                        color: ZudevPalette.textSecondary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 16
                        textFormat: Text.PlainText
                        text: entry.modelData.title ?? ""
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: ZudevPalette.textPrimary
                    }
                    TapHandler { onTapped: card.cloud.selectSkill(entry.index) }
                }
                SettingsButton {
                    id: switchButton
                    objectName: "cloudSkillSwitch-" + entry.index
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.cloud.translated(entry.modelData.enabled ? "Désactiver" : "Activer")
                    enabled: !card.cloud.busy && entry.modelData.switchable === true
                    onClicked: card.cloud.toggleSkill(entry.index)
                }
            }

            // An open row's separator comes after its detail.
            Rectangle {
                visible: !entry.open && entry.index < entries.count - 1
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: card.outline
            }
        }

        // The open skill's description and content; made only while a skill is open.
        detail: Column {
            id: detail
            readonly property int index: parent ? parent.row : -1
            readonly property var modelData: card.rows[index] ?? ({})
            topPadding: 6
            spacing: 6

            Text {
                visible: text !== ""
                width: parent.width
                textFormat: Text.PlainText
                text: detail.modelData.description ?? ""
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: ZudevPalette.textSecondary
            }

            Rectangle {
                objectName: "cloudSkillContentBox"
                width: parent.width
                height: Math.min(180, content.implicitHeight + 18)
                radius: 12
                color: card.fill
                Flickable {
                    id: scroller
                    anchors.fill: parent
                    anchors.margins: 9
                    contentWidth: width
                    contentHeight: content.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    TextEdit {
                        id: content
                        width: scroller.width
                        textFormat: TextEdit.PlainText
                        text: detail.modelData.content ?? ""
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.family: "monospace"
                        font.pixelSize: 11
                        color: ZudevPalette.textPrimary
                        selectionColor: card.accentColor
                    }
                }
            }

            Rectangle {
                visible: detail.index < entries.count - 1
                width: parent.width
                height: 1
                color: card.outline
            }
        }
    }

    Text {
        width: parent.width
        text: qsTr("Les skills activées sont installées dans les profils Ravev et Claude privés de Zudev sur cet appareil.")
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: ZudevPalette.textTertiary
    }
}
