import QtQuick
import QtQuick.Layouts
import Zudev

// The chat's goal above the composer: its goalState, its text (a click edits it), the time spent on
// it, and delete, pause or resume, and the detail popover.
Rectangle {
    id: bar

    required property ChatColumnState column
    property bool expanded: false
    property bool confirmDelete: false
    property string editRequestText: ""
    property bool editing: false

    objectName: "goal-bar"
    visible: goalState.hasGoal
    implicitHeight: visible ? 33 : 0
    radius: 12
    color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    border.width: 0.5
    border.color: ZudevPalette.overlay(0.08)

    onEditingChanged: editing ? editor.open() : editor.close()

    function requestEdit() {
        editRequestText = goalState.text
        editing = true
    }

    GoalBarState {
        id: goalState
        model: bar.column.model
        threadID: bar.column.threadID
    }

    Row {
        id: items
        x: 10
        width: parent.width - 20
        height: parent.height
        spacing: 8

        SymbolImage {
            id: scopeIcon
            anchors.verticalCenter: parent.verticalCenter
            symbol: "scope"
            size: 13
            color: ZudevPalette.textTertiary
        }

        Text {
            id: label
            objectName: "goal-status"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: qsTr(goalState.label)
            font.pixelSize: 14
            font.weight: Font.Medium
            color: ZudevPalette.textPrimary
        }

        Item {
            objectName: "goal-text"
            width: Math.max(0, items.width - scopeIcon.width - label.width - duration.width - buttons.width - 4 * items.spacing)
            height: parent.height
            Accessible.role: Accessible.Button
            Accessible.name: goalState.text
            Accessible.onPressAction: bar.requestEdit()
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                // One line: the first of the goal's lines, cut at its end.
                text: goalState.text.replace(/\n/g, " ")
                textFormat: Text.PlainText
                font.pixelSize: 14
                elide: Text.ElideRight
                maximumLineCount: 1
                color: ZudevPalette.textSecondary
            }
            TapHandler { onTapped: bar.requestEdit() }
        }

        Text {
            id: duration
            objectName: "goal-duration"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: goalState.durationText
            font.pixelSize: 13
            color: ZudevPalette.textTertiary
        }

        Row {
            id: buttons
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            GoalIconButton {
                objectName: "goal-delete"
                symbol: "trash"
                help: "Supprimer l'objectif"
                onActivated: bar.confirmDelete = true
            }
            GoalIconButton {
                objectName: "goal-pause"
                visible: goalState.status === "active"
                symbol: "pause.circle"
                help: "Mettre l'objectif en pause"
                onActivated: goalState.pause()
            }
            GoalIconButton {
                objectName: "goal-resume"
                visible: goalState.status === "paused"
                symbol: "play.circle"
                help: "Reprendre l'objectif"
                onActivated: goalState.resume()
            }
            GoalIconButton {
                id: expandButton
                objectName: "goal-expand"
                symbol: "arrow.up.left.and.arrow.down.right"
                help: "Afficher l'objectif"
                onActivated: bar.expanded = true
            }
        }
    }

    InstantPopover {
        anchorItem: bar
        arrowEdge: Qt.TopEdge
        isPresented: bar.expanded
        onDismissed: bar.expanded = false

        Rectangle {
            objectName: "goal-popover"
            width: 420
            height: popoverStack.implicitHeight + 36
            radius: 12
            color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
            border.width: 0.5
            border.color: ZudevPalette.overlay(0.12)

            Column {
                id: popoverStack
                x: 18
                y: 18
                width: parent.width - 36
                spacing: 12

                Text {
                    text: qsTr("Objectif du chat")
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textPrimary
                }
                TextEdit {
                    width: parent.width
                    text: goalState.text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 14
                    color: ZudevPalette.textPrimary
                }
                RowLayout {
                    width: parent.width
                    spacing: 12
                    BorderedButton {
                        objectName: "goal-popover-edit"
                        text: qsTr("Modifier")
                        onClicked: {
                            bar.expanded = false
                            bar.requestEdit()
                        }
                    }
                    BorderedButton {
                        visible: goalState.status === "active"
                        text: qsTr("Mettre en pause")
                        onClicked: goalState.pause()
                    }
                    BorderedButton {
                        visible: goalState.status === "paused"
                        text: qsTr("Reprendre")
                        onClicked: goalState.resume()
                    }
                    // "Fermer" at the trailing edge.
                    Item { Layout.fillWidth: true }
                    BorderedButton {
                        objectName: "goal-popover-close"
                        text: qsTr("Fermer")
                        onClicked: bar.expanded = false
                    }
                }
            }
        }
    }

    ConfirmationDialog {
        objectName: "goal-delete-confirmation"
        shown: bar.confirmDelete
        title: qsTr("Supprimer cet objectif ?")
        message: qsTr("Le chat et ses messages seront conservés.")
        confirmTitle: qsTr("Supprimer l'objectif")
        confirmName: "goal-delete-confirm"
        cancelName: "goal-delete-cancel"
        onConfirmed: {
            bar.confirmDelete = false
            goalState.remove()
        }
        onCancelled: bar.confirmDelete = false
    }

    GoalEditorSheet {
        id: editor
        text: bar.editRequestText
        onSave: (text) => {
            goalState.edit(text)
            bar.editing = false
        }
        onCancel: bar.editing = false
    }
}
