import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The frame of a stored message: under it the sending time (user messages) and the copy and
// edit buttons, shown while the pointer is over the row; a context menu with the same actions;
// and, for a user message, the inline editor in place of the bubble.
Item {
    id: row

    required property ChatColumnState column
    required property string messageID
    required property string role
    required property string text
    required property real date
    default property alias content: contentHolder.data
    readonly property bool isUser: role === "user"
    property bool isEditing: false
    property string hoveredAction: ""
    readonly property bool isHovered: hover.hovered

    implicitHeight: isEditing ? editorLoader.implicitHeight : contentHolder.childrenRect.height + 3 + actions.height

    HoverHandler {
        id: hover
    }

    Item {
        id: contentHolder
        visible: !row.isEditing
        width: parent.width
        height: childrenRect.height
    }

    Row {
        id: actions
        visible: !row.isEditing
        y: contentHolder.height + 3
        height: 28
        anchors.right: row.isUser ? parent.right : undefined
        anchors.left: row.isUser ? undefined : parent.left

        Text {
            visible: row.isUser
            anchors.verticalCenter: parent.verticalCenter
            rightPadding: 9
            // The window's locale: hours and minutes, with AM/PM where the locale uses it.
            textFormat: Text.PlainText
            text: row.isUser ? new Date(row.date * 1000).toLocaleTimeString(
                                   ZudevApp.appLanguage === "system" ? Qt.locale() : Qt.locale(ZudevApp.language),
                                   Locale.ShortFormat) : ""
            font.pixelSize: 11
            color: ZudevPalette.textTertiary
        }

        // The buttons show only under the pointer, so they are made only then: a transcript has
        // many rows. Their room is kept meanwhile.
        Loader {
            id: buttons
            // Inside the buttons `row` is their own property.
            readonly property Item messageRow: row
            width: row.isUser ? 56 : 28
            height: 28
            active: row.isHovered
            sourceComponent: Row {
                MessageActionButton {
                    row: buttons.messageRow
                    title: "Copier le message"
                    symbol: "doc.on.doc"
                    identifier: "message-copy-" + row.messageID
                    onActivated: row.column.copyMessage(row.text)
                }

                MessageActionButton {
                    visible: row.isUser
                    row: buttons.messageRow
                    title: "Modifier ce message"
                    symbol: "pencil"
                    identifier: "message-edit-" + row.messageID
                    onActivated: row.isEditing = true
                }
            }
        }
    }

    Loader {
        id: editorLoader
        active: row.isEditing
        width: parent.width
        sourceComponent: InlineMessageEditor {
            messageID: row.messageID
            messageText: row.text
            attachmentCount: row.column.attachmentCount(row.messageID)
            fontSize: row.column.contentView ? row.column.contentView.fontSize : 14
            userBubbleWidth: row.column.userBubbleWidth
            // An accepted edit selects the branch chat, which takes this row away while the
            // call runs: what comes after it must not look names up again.
            saveAction: (text) => {
                const target = row
                const accepted = target.column.editMessage(target.messageID, text)
                if (accepted) target.isEditing = false
                return accepted
            }
            onCancel: row.isEditing = false
        }
    }

    // The context menu opens where the secondary click was.
    Item {
        id: menuAnchor
        width: 1
        height: 1
    }

    // Its items are given as it opens rather than bound: every row would build them otherwise.
    RavevMenuState {
        id: menu
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => {
            menuAnchor.x = point.position.x
            menuAnchor.y = point.position.y
            if (!menu.isPresented)
                menu.items = row.isUser
                        ? [{title: qsTr("Copier le message"), action: () => row.column.copyMessage(row.text)},
                           {title: qsTr("Modifier ce message…"), action: () => { row.isEditing = true }}]
                        : [{title: qsTr("Copier le message"), action: () => row.column.copyMessage(row.text)}]
            menu.toggle()
        }
    }

    // Made only while open: a transcript has many rows.
    Loader {
        active: menu.isPresented
        sourceComponent: InstantPopover {
            anchorItem: menuAnchor
            arrowEdge: Qt.BottomEdge
            isPresented: menu.isPresented
            onDismissed: menu.isPresented = false

            RavevMenuPanel {
                menuState: menu
            }
        }
    }
}
