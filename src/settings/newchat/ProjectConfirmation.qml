import QtQuick
import Zudev

// An in-window confirmation: title, message, the confirming button (red when destructive) and
// "Annuler". Escape and a click beside it dismiss it like "Annuler".
Item {
    id: confirmation

    property string title
    property string message
    property string confirmTitle
    property bool destructive: false

    signal confirm()
    signal dismiss()

    anchors.fill: parent
    focus: true
    Keys.onEscapePressed: dismiss()
    Component.onCompleted: forceActiveFocus()

    DialogFocus {
        target: card
        defaultButton: confirmButton
    }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.46)
        MouseArea {
            anchors.fill: parent
            onClicked: confirmation.dismiss()
        }
    }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 380)
        height: column.implicitHeight + 40
        radius: 12
        color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 1
        border.color: ZudevPalette.overlay(0.08)
        Accessible.role: Accessible.AlertMessage
        Accessible.name: confirmation.title

        MouseArea { anchors.fill: parent }

        Column {
            id: column
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 12

            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: confirmation.title
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: ZudevPalette.textPrimary
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: confirmation.message
                font.pixelSize: 13
                color: ZudevPalette.textSecondary
            }
            Row {
                anchors.right: parent.right
                spacing: 10
                DialogButton {
                    text: qsTr("Annuler")
                    textColor: ZudevPalette.textSecondary
                    onClicked: confirmation.dismiss()
                }
                DialogButton {
                    id: confirmButton
                    objectName: "confirmButton"
                    text: confirmation.confirmTitle
                    textColor: confirmation.destructive ? "white" : ZudevPalette.textPrimary
                    filled: !confirmation.destructive
                    color: confirmation.destructive ? (ZudevPalette.dark ? "#FF453A" : "#FF3B30") : ZudevPalette.overlay(ZudevPalette.dark ? 0.07 : 0.1)
                    horizontalPadding: 16
                    onClicked: confirmation.confirm()
                }
            }
        }
    }
}
