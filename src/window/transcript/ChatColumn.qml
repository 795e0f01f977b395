import QtQuick
import Zudev

// The chat column of the selected chat: the transcript, and under it the busy badges, the goal
// bar and the composer, all at the content width.
Rectangle {
    id: column

    property QtObject appModel
    property ContentViewState view
    property string threadID
    readonly property alias chatState: chat
    readonly property alias transcript: transcript
    readonly property alias composerSlot: composer

    signal attachmentPanelRequested()
    signal customModelRequested(string threadID, string text)

    color: ZudevPalette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"

    ChatColumnState {
        id: chat
        model: column.appModel
        contentView: column.view
        threadID: column.threadID
        columnWidth: column.width
    }

    Transcript {
        id: transcript
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: badges.top
        column: chat
    }

    // Above the transcript and the rest of the column, with the card it opens. Made while the
    // chat is busy: an idle chat never shows them, and a hidden panel still paints its shadow.
    Loader {
        id: badges
        z: 20
        anchors.bottom: goalBar.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: chat.contentWidth
        height: item ? item.implicitHeight : 0
        active: chat.busy && !chat.generatingImage
        sourceComponent: WorkingBadges {
            column: chat
        }
    }

    // Made with the chat's first goal, then kept and hidden without one: most chats have none,
    // and a goal sheet open from the bar outlives the goal it shows.
    Loader {
        id: goalBar
        anchors.bottom: composer.top
        anchors.bottomMargin: item && item.visible ? 4 : 0
        anchors.horizontalCenter: parent.horizontalCenter
        width: chat.contentWidth
        height: item ? item.implicitHeight : 0
        active: false
        sourceComponent: GoalBar {
            column: chat
        }
        Component.onCompleted: if (chat.hasGoal) active = true

        Connections {
            target: chat
            function onTurnChanged() { if (chat.hasGoal) goalBar.active = true }
        }
    }

    ComposerSlot {
        id: composer
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: chat.contentWidth
        column: chat
        fontSize: column.view ? column.view.fontSize : 13
        onAttachmentPanelRequested: column.attachmentPanelRequested()
        onCustomModelRequested: (threadID, text) => column.customModelRequested(threadID, text)
    }

    // Made only while it is wanted: most openings of a chat never show it.
    Loader {
        active: column.view ? column.view.showGoalCreator : false
        sourceComponent: GoalCreatorSheet {
            column: chat
            Component.onCompleted: open()
        }
    }
}
