import QtQuick
import QtQuick.Controls.Basic
import Zudev

// One machine: name and alias, its test with a dot and a status line, its default folder and,
// for an SSH machine, the menu that removes it.
Column {
    id: root

    required property var row
    required property ManageViewState manage
    property bool separated: false
    readonly property bool dark: ZudevPalette.dark
    readonly property color failureRed: dark ? Qt.rgba(1, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1)

    objectName: "hostRow:" + row.name

    Column {
        x: 15
        width: parent.width - 30
        topPadding: 15
        bottomPadding: 15
        spacing: 12

        Item {
            width: parent.width
            height: 30

            SymbolImage {
                id: machineSymbol
                width: 20
                anchors.verticalCenter: parent.verticalCenter
                symbol: root.row.symbol
                size: 14
                color: ZudevPalette.textSecondary
            }

            Column {
                anchors.left: machineSymbol.right
                anchors.leftMargin: 11
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4

                Text {
                    textFormat: Text.PlainText
                    text: root.row.name
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: ZudevPalette.textPrimary
                }

                Text {
                    textFormat: Text.PlainText
                    text: root.row.subtitle
                    font.pixelSize: 10
                    color: ZudevPalette.textSecondary
                }
            }

            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 11

                StatusDot {
                    anchors.verticalCenter: parent.verticalCenter
                    tone: root.row.dot
                    Accessible.name: root.row.dotLabel
                }

                NativeWorkingProgressIndicator {
                    visible: root.row.checking
                    anchors.verticalCenter: parent.verticalCenter
                }

                SettingsButton {
                    objectName: "testHost:" + root.row.name
                    text: qsTr("Tester")
                    minimumWidth: 54
                    enabled: !root.row.checking
                    onClicked: root.manage.testHost(root.row.id)
                }

                RavevMenuButton {
                    visible: root.row.remote
                    width: 30
                    height: 30
                    items: [{title: "Supprimer la machine", symbol: "trash", destructive: true, disabled: root.row.inUse,
                             action: () => root.manage.requestHostRemoval(root.row.id)}]

                    SymbolImage {
                        width: 30
                        height: 30
                        symbol: "ellipsis"
                        color: ZudevPalette.textSecondary
                    }
                }
            }
        }

        Row {
            spacing: 9

            Text {
                width: 105
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Dossier par défaut")
                font.pixelSize: 10
                color: ZudevPalette.textSecondary
            }

            SettingsTextField {
                width: root.width - 30 - 105 - 9 - 9 - 77
                anchors.verticalCenter: parent.verticalCenter
                placeholder: qsTr("Chemin absolu")
                value: root.row.draft
                onPublished: (text) => root.manage.setHostDirectoryDraft(root.row.id, text)
            }

            SettingsButton {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Enregistrer")
                minimumWidth: 77
                pixelSize: 10
                enabled: root.row.canSaveDirectory
                onClicked: root.manage.saveHostDirectory(root.row.id)
            }
        }

        // Selectable, so a failure can be copied.
        TextEdit {
            objectName: "hostStatus:" + root.row.name
            visible: root.row.hasStatus
            leftPadding: 31
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            text: root.row.statusText
            font.pixelSize: 10
            color: root.row.reachable ? ZudevPalette.textSecondary : root.failureRed
            clip: true
            height: visible ? Math.min(implicitHeight, 2 * 14) : 0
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
