import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The chat's goal above the composer: its state, its text (a click edits it), the time spent on
// it, and delete, pause or resume, and the detail popover.
Rectangle {
    id: bar

    required property ChatColumnState column
    readonly property alias state: state
    property bool expanded: false
    property bool confirmDelete: false
    property string editRequestText: ""
    property bool editing: false

    objectName: "goal-bar"
    visible: state.hasGoal
    implicitHeight: visible ? 33 : 0
    radius: 12
    color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    border.width: 0.5
    border.color: ZudevPalette.overlay(0.08)

    onEditingChanged: editing ? editor.open() : editor.close()

    function requestEdit() {
        editRequestText = state.text
        editing = true
    }

    GoalBarState {
        id: state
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
            anchors.verticalCenter: parent.verticalCenter
            symbol: "scope"
            size: 13
            color: ZudevPalette.textTertiary
        }

        Text {
            id: label
            objectName: "goal-status"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr(state.label)
            font.pixelSize: 14
            font.weight: Font.Medium
            color: ZudevPalette.textPrimary
        }

        Item {
            objectName: "goal-text"
            width: items.width - x - 8 - duration.width - 8 - buttons.width
            height: parent.height
            Accessible.role: Accessible.Button
            Accessible.name: state.text
            Accessible.onPressAction: bar.requestEdit()
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                // One line: the first of the goal's lines, cut at its end.
                text: state.text.replace(/\n/g, " ")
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
            text: state.durationText
            font.pixelSize: 13
            font.features: { "tnum": 1 }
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
                onActivated: deleteDialog.open()
            }
            GoalIconButton {
                objectName: "goal-pause"
                visible: state.status === "active"
                symbol: "pause.circle"
                help: "Mettre l'objectif en pause"
                onActivated: state.pause()
            }
            GoalIconButton {
                objectName: "goal-resume"
                visible: state.status === "paused"
                symbol: "play.circle"
                help: "Reprendre l'objectif"
                onActivated: state.resume()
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
                    text: state.text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 14
                    color: ZudevPalette.textPrimary
                }
                Row {
                    width: parent.width
                    spacing: 12
                    Button {
                        objectName: "goal-popover-edit"
                        text: qsTr("Modifier")
                        onClicked: {
                            bar.expanded = false
                            bar.requestEdit()
                        }
                    }
                    Button {
                        visible: state.status === "active"
                        text: qsTr("Mettre en pause")
                        onClicked: state.pause()
                    }
                    Button {
                        visible: state.status === "paused"
                        text: qsTr("Reprendre")
                        onClicked: state.resume()
                    }
                    Item { width: 1; height: 1 }
                    Button {
                        text: qsTr("Fermer")
                        onClicked: bar.expanded = false
                    }
                }
            }
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "goal-delete-confirmation"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: qsTr("Supprimer cet objectif ?")
        width: Math.min(420, parent ? parent.width - 40 : 420)

        Label {
            width: parent.width
            text: qsTr("Le chat et ses messages seront conservés.")
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            Button {
                text: qsTr("Annuler")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "goal-delete-confirm"
                text: qsTr("Supprimer l'objectif")
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    deleteDialog.close()
                    state.remove()
                }
            }
        }
    }

    GoalEditorSheet {
        id: editor
        text: bar.editRequestText
        onSave: (text) => {
            state.edit(text)
            bar.editing = false
        }
        onCancel: bar.editing = false
    }
}
