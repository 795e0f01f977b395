import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Zudev

// One attachment of a shared chat: thumbnail or icon, name, size, and "Enregistrer…".
RowLayout {
    id: row

    property alias access: rowState.access
    property alias chatID: rowState.chatID
    // A map: id, name, mimeType, byteCount, sha256.
    property alias attachment: rowState.attachment
    readonly property alias rowState: rowState

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(40, textColumn.implicitHeight)
    spacing: 9

    CloudSharedAttachmentRowState {
        id: rowState
    }

    Component.onCompleted: rowState.appear()

    Item {
        Layout.preferredWidth: 32
        Layout.preferredHeight: 32
        Layout.alignment: Qt.AlignVCenter

        AttachmentThumbnail {
            objectName: "sharedAttachmentThumbnail"
            anchors.fill: parent
            visible: rowState.showsThumbnail
            path: rowState.showsThumbnail ? rowState.cachedPath : ""
            radius: 6
            placeholderColor: ZudevPalette.textSecondary
        }
        SymbolImage {
            objectName: "sharedAttachmentIcon"
            anchors.centerIn: parent
            visible: !rowState.showsThumbnail
            symbol: rowState.symbol
            size: 20
            color: ZudevPalette.textSecondary
        }
    }

    Column {
        id: textColumn
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.alignment: Qt.AlignVCenter
        spacing: 2

        Text {
            objectName: "sharedAttachmentName"
            width: parent.width
            textFormat: Text.PlainText
            text: rowState.name
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 11
            font.weight: Font.Medium
            color: ZudevPalette.textPrimary
        }
        Text {
            objectName: "sharedAttachmentSize"
            textFormat: Text.PlainText
            text: rowState.sizeText
            font.pixelSize: 10
            color: ZudevPalette.textSecondary
        }
        Text {
            objectName: "sharedAttachmentError"
            width: parent.width
            visible: rowState.error !== ""
            textFormat: Text.PlainText
            text: rowState.error
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 10
            color: ZudevPalette.dark ? Qt.rgba(255 / 255, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1)
        }
    }

    // The text column takes the free width; this keeps at least 8 points before the controls.
    Item {
        Layout.preferredWidth: 8
    }

    BusyIndicator {
        objectName: "sharedAttachmentProgress"
        Layout.preferredWidth: 16
        Layout.preferredHeight: 16
        Layout.alignment: Qt.AlignVCenter
        visible: rowState.busy
        running: visible
    }

    SettingsButton {
        objectName: "sharedAttachmentSaveButton"
        Layout.alignment: Qt.AlignVCenter
        text: qsTr("Enregistrer…")
        enabled: !rowState.busy
        onClicked: row.openSaveDialog()
    }

    function openSaveDialog() {
        saveDialog.selectedFile = rowState.proposedLocation(saveDialog.currentFolder)
        saveDialog.open()
    }

    FileDialog {
        id: saveDialog
        objectName: "sharedAttachmentSaveDialog"
        fileMode: FileDialog.SaveFile
        onAccepted: rowState.save(selectedFile)
    }
}
