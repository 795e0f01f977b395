import QtQuick
import Zudev

// The new-chat sheet in the main column: "Sur quoi allons-nous travailler ?" over one card
// (context bar, attachments, the prompt editor, the bottom row with attachments, model,
// dictation and send), its messages under it, and the custom-model dialog over it.
Rectangle {
    id: sheet

    required property var model
    property string preferredAccountID
    property string preferredHostID
    property string preferredDirectory
    property real fontSize: 14
    property color accentColor: "#339CFF"
    // The window's view state: a creation that outlives the sheet tells it when it ends.
    property var view: null

    readonly property alias sheetState: newChat
    readonly property bool dark: ZudevPalette.dark
    readonly property color errorRed: dark ? Qt.rgba(1, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1)

    signal close()
    signal creatingChange(bool creating)

    color: dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
    focus: true
    Keys.onEscapePressed: newChat.exitCommand()

    NewChatSheetState {
        id: newChat
        model: sheet.model
        view: sheet.view
        preferredAccountID: sheet.preferredAccountID
        preferredHostID: sheet.preferredHostID
        preferredDirectory: sheet.preferredDirectory
        onCloseRequested: sheet.close()
        onCreatingChanged: (creating) => sheet.creatingChange(creating)
    }

    Component.onCompleted: newChat.appear()
    Component.onDestruction: newChat.disappear()

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, content.implicitHeight + 28 + 64)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: content
            width: Math.min(738, sheet.width - 48)
            x: (sheet.width - width) / 2
            y: Math.max(28, (parent.height - implicitHeight) / 2 - 18)
            spacing: 24

            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Sur quoi allons-nous travailler ?")
                font.pixelSize: 27
                color: ZudevPalette.textPrimary
            }

            NewChatCard {
                width: parent.width
                sheet: newChat
                fontSize: sheet.fontSize
                accentColor: sheet.accentColor
            }

            Text {
                visible: newChat.validationError !== ""
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: newChat.validationError
                font.pixelSize: 12
                color: sheet.dark ? "#FF453A" : "#FF3B30"
            }

            Text {
                visible: text !== ""
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: newChat.dictation.errorMessage
                font.pixelSize: 12
                color: sheet.errorRed
            }
        }
    }

    OnDemandLoader {
        anchors.fill: parent
        wanted: newChat.showCustomModel
        address: Qt.resolvedUrl("QuickTextDialog.qml")
        initialProperties: ({title: "Autre modèle", placeholder: "Identifiant du modèle", actionTitle: "Utiliser",
                             initialText: newChat.customModelText})
        onLoaded: {
            item.cancel.connect(() => newChat.showCustomModel = false)
            item.save.connect((text) => newChat.saveCustomModel(text))
        }
    }
}
