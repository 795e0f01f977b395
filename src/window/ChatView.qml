import QtQuick
import Zudev

// One chat in the main column: the chat column on the chat background, and the goal creator
// sheet over it while the window asks for it.
Rectangle {
    id: chatView

    required property ContentViewState view
    required property string threadID

    color: ZudevPalette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"

    // Slot: the chat column (the window's state `view` for followsTranscriptBottom, the
    // expanded activity sections, customModelThreadID and the goal creator; `threadID`).
    ViewSlot {
        anchors.fill: parent
        name: "ChatColumn"
    }

    // Slot: the goal creator sheet (save and cancel belong to the chat column).
    Loader {
        anchors.fill: parent
        active: chatView.view.showGoalCreator
        sourceComponent: ViewSlot {
            name: "GoalCreatorSheet"
            closable: true
            modal: true
            onClose: chatView.view.closeGoalCreator()
        }
    }
}
