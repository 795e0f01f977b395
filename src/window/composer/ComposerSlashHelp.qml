import QtQuick
import Zudev

// The list of the composer's commands; only its close button hides it.
Rectangle {
    id: help

    required property var view

    height: content.implicitHeight + 24
    radius: 12
    color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"

    Row {
        id: content
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 10

        SymbolImage {
            symbol: "questionmark.circle"
            size: 11
            color: ZudevPalette.textSecondary
        }

        Column {
            width: parent.width - 11 - 10 - 10 - 28
            spacing: 5
            Text {
                text: qsTr("Commandes du chat")
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: ZudevPalette.textSecondary
            }
            Repeater {
                model: help.view.slashHelpLines
                delegate: Text {
                    required property string modelData
                    textFormat: Text.PlainText
                    text: modelData
                    font.pixelSize: 11
                    color: ZudevPalette.textSecondary
                }
            }
        }

        Item {
            width: 18
            height: 18
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Fermer l’aide des commandes")
            Accessible.onPressAction: help.view.showSlashHelp = false
            SymbolImage {
                anchors.centerIn: parent
                symbol: "xmark"
                size: 11
                color: ZudevPalette.textSecondary
            }
            MouseArea {
                anchors.fill: parent
                onClicked: help.view.showSlashHelp = false
            }
        }
    }
}
