import QtQuick
import Zudev

// One account on this machine: its last check, "Vérifier" and "Connecter" or "Reconnecter".
Column {
    id: root

    required property var row
    required property ManageViewState manage
    property bool separated: false

    Item {
        x: 15
        width: parent.width - 30
        height: 62

        SymbolImage {
            id: providerSymbol
            width: 21
            anchors.verticalCenter: parent.verticalCenter
            symbol: root.row.symbol
            size: 14
            color: ZudevPalette.textSecondary
        }

        Column {
            anchors.left: providerSymbol.right
            anchors.leftMargin: 11
            anchors.right: actions.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3

            Text {
                textFormat: Text.PlainText
                text: root.row.name
                font.pixelSize: 12
                font.weight: Font.Medium
                color: ZudevPalette.textPrimary
            }

            Text {
                width: parent.width
                textFormat: Text.PlainText
                text: root.row.statusLine
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 10
                color: ZudevPalette.textSecondary
            }
        }

        Row {
            id: actions
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 11

            StatusDot {
                anchors.verticalCenter: parent.verticalCenter
                tone: root.row.dot
            }

            NativeWorkingProgressIndicator {
                visible: root.row.checking
                anchors.verticalCenter: parent.verticalCenter
            }

            SettingsButton {
                text: qsTr("Vérifier")
                minimumWidth: 64
                enabled: !root.row.checking
                onClicked: root.manage.checkLocalAccount(root.row.accountID)
            }

            SettingsButton {
                text: root.row.connectLabel
                minimumWidth: 83
                onClicked: root.manage.connectLocalAccount(root.row.accountID)
            }
        }
    }

    Rectangle {
        visible: root.separated
        x: 15
        width: parent.width - 30
        height: 1
        color: ZudevPalette.overlay(0.08)
    }
}
