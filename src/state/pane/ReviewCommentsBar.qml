import QtQuick
import Zudev

// The diff views' bar of pending line comments, with the button that sends them to the agent.
Item {
    id: bar

    required property CodePaneState pane
    property var model: null
    readonly property alias commentsState: barState

    implicitHeight: 38

    ReviewCommentsBarState {
        id: barState
        model: bar.model
        threadID: bar.pane.threadID
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        SymbolImage {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "text.bubble"
            size: 12
            color: ZudevPalette.textSecondary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            // The language is read for its change to redraw the text: a compiled binding drops
            // a read whose value it does not use.
            text: ZudevApp.language ? ZudevApp.format(barState.textKey, [barState.count]) : ""
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: ZudevPalette.textSecondary
        }
    }

    BorderedButton {
        objectName: "sendReviewComments"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Envoyer à l’agent")
        fontSize: 11
        prominent: true
        accentColor: ZudevPalette.accentColor(DiffWidgets.accentName(), DiffWidgets.accentHex())
        enabled: barState.canSend
        onClicked: barState.send()
    }
}
