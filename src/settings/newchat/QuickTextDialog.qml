import QtQuick
import QtQuick.Controls.Basic
import Zudev

// A dimmed backdrop over the whole window with a card asking for one line of text. The
// presenter shows and removes it; the dialog only reports cancel and save.
Item {
    id: dialog

    property string title
    property string placeholder
    property string actionTitle
    property string initialText
    readonly property alias text: field.text
    readonly property bool dark: ZudevPalette.dark
    readonly property string savable: QuickTextDialogRules.savedText(field.text)

    signal cancel()
    signal save(string text)

    function submit() {
        if (savable !== "") save(savable)
    }

    anchors.fill: parent
    Keys.onEscapePressed: cancel()

    // Return in the field saves; on a button, presses it.
    DialogFocus { target: card }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.52)

        MouseArea {
            anchors.fill: parent
            onClicked: dialog.cancel()
        }
    }

    PanelShadowFrame {
        target: card
        color: Qt.rgba(0, 0, 0, 0.3)
        radius: 24
        offsetY: 10
        cornerRadius: 12
    }

    Rectangle {
        id: card
        objectName: "quickTextCard"

        anchors.centerIn: parent
        width: QuickTextDialogRules.cardWidth(dialog.width)
        height: content.implicitHeight + 44
        radius: 12
        color: dialog.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 1
        border.color: ZudevPalette.overlay(0.08)

        // Clicks inside the card never reach the backdrop.
        MouseArea {
            anchors.fill: parent
        }

        Column {
            id: content

            x: 22
            y: 22
            width: card.width - 44
            spacing: 16

            Text {
                width: parent.width
                textFormat: Text.PlainText
                text: dialog.title
                color: ZudevPalette.textPrimary
                font.pixelSize: 20
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }

            TextField {
                id: field

                width: parent.width
                height: 42
                leftPadding: 12
                rightPadding: 12
                text: dialog.initialText
                placeholderText: dialog.placeholder
                placeholderTextColor: ZudevPalette.textTertiary
                color: ZudevPalette.textPrimary
                font.pixelSize: 14
                Accessible.name: dialog.placeholder
                onAccepted: dialog.submit()
                Keys.onEscapePressed: dialog.cancel()
                background: Rectangle {
                    radius: 12
                    color: dialog.dark ? Qt.rgba(34 / 255, 34 / 255, 34 / 255, 1) : Qt.rgba(249 / 255, 249 / 255, 249 / 255, 1)
                    border.width: 1
                    border.color: field.activeFocus ? Qt.rgba(ZudevPalette.textSecondary.r, ZudevPalette.textSecondary.g, ZudevPalette.textSecondary.b, 0.6 * ZudevPalette.textSecondary.a) : ZudevPalette.overlay(0.08)
                }
            }

            Row {
                anchors.right: parent.right
                spacing: 10

                DialogButton {
                    text: qsTr("Annuler")
                    textColor: ZudevPalette.textSecondary
                    horizontalPadding: 14
                    onClicked: dialog.cancel()
                }

                DialogButton {
                    text: dialog.actionTitle
                    textColor: ZudevPalette.textPrimary
                    horizontalPadding: 16
                    filled: true
                    enabled: dialog.savable !== ""
                    onClicked: dialog.submit()
                }
            }
        }
    }

    // The field takes focus right after the dialog is shown, its text selected: typing
    // replaces the text it starts with.
    Component.onCompleted: Qt.callLater(() => {
        field.forceActiveFocus()
        field.selectAll()
    })
}
