import QtQuick
import Zudev

// The 52-point column at the window's left edge: destinations, the more menu and the profile
// button with its accounts popover. The window connects the requests and sets `selection`.
Item {
    id: root

    property alias model: railState.model
    // The destination the window shows: "home", "sharedChats", "files", "review", "browser"…
    property alias selection: railState.selectionName
    property real buttonSize: 36
    readonly property PrimaryNavigationRailState rules: railState
    readonly property bool dark: ZudevPalette.dark
    // Read once per change of the rail's state, for the five buttons.
    readonly property var buttons: railState.navigationButtons

    signal homeRequested()
    signal sharedChatsRequested()
    signal newChatRequested()
    signal searchRequested()
    signal filesRequested()
    signal reviewRequested()
    signal browserRequested()
    signal settingsRequested()

    width: 52

    PrimaryNavigationRailState {
        id: railState
        appLanguage: ZudevApp.appLanguage
        onHomeRequested: root.homeRequested()
        onSharedChatsRequested: root.sharedChatsRequested()
        onNewChatRequested: root.newChatRequested()
        onSearchRequested: root.searchRequested()
        onFilesRequested: root.filesRequested()
        onReviewRequested: root.reviewRequested()
        onBrowserRequested: root.browserRequested()
        onSettingsRequested: root.settingsRequested()
    }

    Rectangle {
        anchors.fill: parent
        color: root.dark ? Qt.rgba(42 / 255, 42 / 255, 42 / 255, 1) : Qt.rgba(242 / 255, 242 / 255, 244 / 255, 1)
    }

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: root.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.05)
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 11.5
        spacing: 0

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8

            // A count, not the list: a change of the rail's state (a chat selected) updates
            // the buttons rather than making them again.
            Repeater {
                model: 3

                RailNavigationButton {
                    required property int index
                    entry: root.buttons[index]
                    buttonSize: root.buttonSize
                    onClicked: railState.activate(entry.destination)
                }
            }

            Item {
                id: moreButton
                objectName: "railMoreButton"
                width: root.buttonSize
                height: root.buttonSize
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Plus d’options")
                Accessible.onPressAction: railState.showingMore = !railState.showingMore

                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    visible: railState.showingMore || moreCursor.hovered
                    color: ZudevPalette.overlay(root.dark ? 0.07 : 0.10)
                }

                ToolTipText {
                    shown: moreCursor.hovered && !railState.showingMore
                    delay: 700
                    text: qsTr("Plus d’options")
                }

                SymbolImage {
                    anchors.centerIn: parent
                    symbol: "ellipsis"
                    size: 17
                    color: ZudevPalette.textSecondary
                }

                PointerCursor { id: moreCursor }

                TapHandler {
                    onTapped: railState.showingMore = !railState.showingMore
                }

                InstantPopover {
                    arrowEdge: Qt.RightEdge
                    isPresented: railState.showingMore
                    onDismissed: railState.showingMore = false
                    contentAddress: "RailMoreMenu.qml"
                    contentProperties: ({rail: railState})
                }
            }
        }

        Item { width: 1; height: 8 }

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 24
            height: 1
            color: ZudevPalette.overlay(0.08)
        }

        Item { width: 1; height: 8 }

        RailNavigationButton {
            entry: root.buttons[3]
            buttonSize: root.buttonSize
            onClicked: railState.activate(entry.destination)
        }

        Item { width: 1; height: 7 }

        RailNavigationButton {
            entry: root.buttons[4]
            buttonSize: root.buttonSize
            onClicked: railState.activate(entry.destination)
        }
    }

    Item {
        id: profileButton
        objectName: "railProfileButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        width: 36
        height: 36
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Profil et comptes")
        Accessible.onPressAction: railState.showingProfile = !railState.showingProfile

        Rectangle {
            anchors.fill: parent
            radius: 12
            visible: profileCursor.hovered
            color: ZudevPalette.overlay(root.dark ? 0.07 : 0.10)
        }

        ToolTipText {
            shown: profileCursor.hovered && !railState.showingProfile
            delay: 700
            text: qsTr("Profil et comptes")
        }

        Rectangle {
            anchors.centerIn: parent
            width: 24
            height: 24
            radius: 12
            color: root.dark ? Qt.rgba(125 / 255, 143 / 255, 145 / 255, 1) : Qt.rgba(167 / 255, 181 / 255, 183 / 255, 1)

            Text {
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: railState.profileInitials
                font.pixelSize: 9
                font.weight: Font.Medium
                color: root.dark ? "white" : ZudevPalette.textPrimary
            }
        }

        PointerCursor { id: profileCursor }

        TapHandler {
            onTapped: railState.showingProfile = !railState.showingProfile
        }

        InstantPopover {
            arrowEdge: Qt.LeftEdge
            isPresented: railState.showingProfile
            onDismissed: railState.showingProfile = false
            contentAddress: "ProfilePopover.qml"
            accessibleName: qsTr("Profil et comptes")
            contentProperties: ({rail: railState})
        }
    }
}
