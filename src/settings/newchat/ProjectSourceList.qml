import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The project editor's list of source folders, the row for a remote path while it is open, and
// "Ajouter un dossier" last.
Rectangle {
    id: list

    required property ProjectEditorDialogState editor
    property color fill
    property color hairline

    signal addFolder()

    height: rows.implicitHeight
    radius: 12
    color: fill
    border.width: 1
    border.color: hairline
    clip: true

    Column {
        id: rows
        width: parent.width

        Repeater {
            model: list.editor.sourcePaths

            Column {
                required property string modelData
                width: rows.width

                Item {
                    width: parent.width
                    height: 44
                    ToolTipArea { text: modelData }
                    Row {
                        x: 14
                        width: parent.width - 28
                        height: parent.height
                        spacing: 10
                        SymbolImage {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 18
                            symbol: "folder"
                            size: 14
                            color: ZudevPalette.textTertiary
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 18 - 28 - 20
                            textFormat: Text.PlainText
                            text: modelData.replace(/\/+$/, "").split("/").pop() || "/"
                            elide: Text.ElideRight
                            font.pixelSize: 14
                            color: ZudevPalette.textPrimary
                        }
                        IconButton {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "xmark"
                            symbolSize: 12
                            symbolColor: ZudevPalette.textTertiary
                            accessibleName: qsTr("Retirer %1").arg(modelData)
                            onClicked: list.editor.removeSource(modelData)
                        }
                    }
                }
                Rectangle {
                    width: parent.width
                    height: 1
                    color: ZudevPalette.overlay(0.044)
                }
            }
        }

        Column {
            visible: list.editor.addingRemoteSource
            width: parent.width

            Row {
                x: 14
                width: parent.width - 28
                height: 44
                spacing: 8
                TextField {
                    id: remoteField
                    objectName: "remoteSourceField"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - addRemote.width - 8
                    background: null
                    padding: 0
                    text: list.editor.remoteSource
                    placeholderText: qsTr("/chemin/absolu/sur-le-serveur")
                    placeholderTextColor: ZudevPalette.textTertiary
                    color: ZudevPalette.textPrimary
                    font.pixelSize: 13
                    onTextEdited: list.editor.remoteSource = text
                    onAccepted: list.editor.addRemoteSource()
                    onVisibleChanged: if (visible) Qt.callLater(remoteField.forceActiveFocus)
                }
                DialogButton {
                    id: addRemote
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Ajouter")
                    enabled: list.editor.canAddRemoteSource
                    onClicked: list.editor.addRemoteSource()
                }
            }
            Rectangle {
                width: parent.width
                height: 1
                color: ZudevPalette.overlay(0.044)
            }
        }

        Item {
            objectName: "addSourceButton"
            width: parent.width
            height: 44
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Ajouter un dossier")
            Accessible.onPressAction: list.addFolder()
            Row {
                x: 14
                height: parent.height
                spacing: 10
                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    symbol: "folder.badge.plus"
                    size: 14
                    color: ZudevPalette.textPrimary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Ajouter un dossier")
                    font.pixelSize: 14
                    color: ZudevPalette.textPrimary
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: list.addFolder()
            }
        }
    }
}
