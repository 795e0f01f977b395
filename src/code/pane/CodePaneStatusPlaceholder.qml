import QtQuick
import Zudev

// What a file view shows in place of an empty list: the mode's status, what the listing said
// beside it, and on this machine the button that grants access to the project folder when it
// is needed.
Item {
    id: placeholder

    required property CodePaneState pane

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 28, implicitWidth)
        spacing: 9

        SymbolImage {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "curlybraces"
            size: 28
            color: ZudevPalette.textTertiary
        }

        Text {
            objectName: "codePaneStatus"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, placeholder.width - 28)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            // Statuses carry command output.
            text: placeholder.pane.status
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ZudevPalette.textSecondary
        }

        // What the listing said beside its (no) files.
        Text {
            objectName: "codePaneNotice"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, placeholder.width - 28)
            visible: placeholder.pane.notice !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            text: placeholder.pane.notice
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: ZudevPalette.textTertiary
        }

        BorderedButton {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: placeholder.pane.showsAuthorizeButton
            text: qsTr("Autoriser le dossier")
            onClicked: placeholder.pane.authorizeFolder()
        }
    }
}
