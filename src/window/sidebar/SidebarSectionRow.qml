import QtQuick
import Zudev

// A section heading of the sidebar; "Sans projet" carries the new-chat-without-project button.
Item {
    id: row

    required property string title
    required property bool showsNewChat
    readonly property bool dark: ZudevPalette.dark

    signal newChatWithoutProject()

    height: 38

    Text {
        x: 16
        width: parent.width - 32 - (newChat.visible ? newChat.width + 8 : 0)
        height: 34
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
        text: row.title
        color: row.dark ? Qt.rgba(118 / 255, 118 / 255, 118 / 255, 1) : ZudevPalette.textTertiary
        font.pixelSize: 13
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    Item {
        id: newChat
        visible: row.showsNewChat
        x: parent.width - 16 - width
        y: 5
        width: 24
        height: 24
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Nouveau chat sans projet")
        Accessible.onPressAction: row.newChatWithoutProject()

        SymbolImage {
            anchors.centerIn: parent
            symbol: "square.and.pencil"
            color: row.dark ? Qt.rgba(118 / 255, 118 / 255, 118 / 255, 1) : ZudevPalette.textTertiary
        }

        MouseArea {
            id: newChatArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: row.newChatWithoutProject()
        }

        ToolTipText {
            shown: newChatArea.containsMouse
            text: qsTr("Nouveau chat sans projet")
        }
    }
}
