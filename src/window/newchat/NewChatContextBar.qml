import QtQuick
import Zudev

// The first row of the new-chat card: the project button, the machine menu and, at the right
// end, the account menu, each opening its popover.
Rectangle {
    id: bar

    required property var sheet

    readonly property bool dark: ZudevPalette.dark

    height: 38
    radius: 12
    color: dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"

    Row {
        id: leading
        x: 11
        height: parent.height
        spacing: 8

        Item {
            id: projectButton
            objectName: "projectButton"
            enabled: !bar.sheet.creating
            opacity: enabled ? 1 : 0.5
            anchors.verticalCenter: parent.verticalCenter
            width: projectLabel.implicitWidth + 18
            height: 30
            Accessible.role: Accessible.Button
            Accessible.name: bar.sheet.selectedProjectName
            Accessible.onPressAction: if (enabled) bar.sheet.showProjectOptions = true

            Row {
                id: projectLabel
                x: 9
                height: parent.height
                spacing: 7
                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "folder"
                    size: 13
                    color: ZudevPalette.textPrimary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 260)
                    textFormat: Text.PlainText
                    text: bar.sheet.selectedProjectName
                    elide: Text.ElideMiddle
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: ZudevPalette.textPrimary
                }
                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "chevron.down"
                    size: 9
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textPrimary
                }
            }

            MouseArea {
                anchors.fill: parent
                enabled: projectButton.enabled
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.sheet.showProjectOptions = true
            }

            // Over the button and within the card, so that the prompt stays in sight.
            InstantPopover {
                objectName: "projectPopover"
                anchorItem: projectButton
                arrowEdge: Qt.TopEdge
                boundsItem: bar
                isPresented: bar.sheet.showProjectOptions
                onDismissed: bar.sheet.showProjectOptions = false
                // From its file: its search field and list load with the first opening.
                contentAddress: "NewChatProjectPopover.qml"
                accessibleName: qsTr("Projet")
                contentProperties: ({sheet: bar.sheet})
            }
        }

        Item {
            id: environmentButton
            objectName: "environmentButton"
            enabled: !bar.sheet.creating
            opacity: enabled ? 1 : 0.5
            anchors.verticalCenter: parent.verticalCenter
            width: environmentLabel.implicitWidth + 18
            height: 30
            Accessible.role: Accessible.Button
            Accessible.name: bar.sheet.environmentTitle
            Accessible.onPressAction: if (enabled) bar.sheet.showEnvironmentOptions = true

            Row {
                id: environmentLabel
                x: 9
                height: parent.height
                spacing: 6
                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: bar.sheet.environmentSymbol
                    size: 12
                    color: ZudevPalette.textPrimary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: bar.sheet.environmentTitle
                    font.pixelSize: 12
                    color: ZudevPalette.textPrimary
                }
                Text {
                    visible: bar.sheet.makeWorktree
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("· Worktree")
                    font.pixelSize: 12
                    color: ZudevPalette.textPrimary
                }
                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "chevron.down"
                    size: 9
                    color: ZudevPalette.textPrimary
                }
            }

            MouseArea {
                anchors.fill: parent
                enabled: environmentButton.enabled
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.sheet.showEnvironmentOptions = true
            }

            InstantPopover {
                anchorItem: environmentButton
                arrowEdge: Qt.BottomEdge
                isPresented: bar.sheet.showEnvironmentOptions
                onDismissed: bar.sheet.showEnvironmentOptions = false

                PopoverPanel {
                    padding: 6
                    Column {
                        width: 225 - 12
                        spacing: 3
                        Text {
                            width: parent.width
                            leftPadding: 10
                            rightPadding: 10
                            topPadding: 5
                            text: qsTr("Machine")
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: ZudevPalette.textSecondary
                        }
                        Repeater {
                            model: bar.sheet.hostRows
                            NewChatOptionRow {
                                required property var modelData
                                symbol: modelData.symbol
                                title: modelData.title
                                selected: modelData.selected
                                onClicked: bar.sheet.chooseHost(modelData.id)
                            }
                        }
                        Item {
                            width: parent.width
                            height: 7
                            Rectangle {
                                anchors.centerIn: parent
                                width: parent.width
                                height: 1
                                color: ZudevPalette.overlay(0.08)
                            }
                        }
                        NewChatOptionRow {
                            objectName: "folderEntry"
                            symbol: bar.sheet.folderEntrySymbol
                            title: bar.sheet.localized(bar.sheet.folderEntryTitle)
                            selected: !bar.sheet.makeWorktree
                            onClicked: bar.sheet.chooseFolderMode(false)
                        }
                        NewChatOptionRow {
                            objectName: "worktreeEntry"
                            symbol: "arrow.triangle.branch"
                            title: bar.sheet.localized("Nouveau worktree")
                            selected: bar.sheet.makeWorktree
                            enabled: bar.sheet.worktreeAvailable
                            onClicked: bar.sheet.chooseFolderMode(true)
                        }
                    }
                }
            }
        }
    }

    Item {
        id: accountButton
        objectName: "accountButton"
        enabled: !bar.sheet.creating
        opacity: enabled ? 1 : 0.5
        anchors.right: parent.right
        anchors.rightMargin: 11
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(accountLabel.implicitWidth + 16, 190)
        height: 29
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Compte") + " : " + bar.sheet.accountTitle
        Accessible.onPressAction: if (enabled) bar.sheet.showAccountOptions = true

        Rectangle {
            anchors.fill: parent
            radius: 12
            color: bar.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.1)
        }

        Row {
            id: accountLabel
            x: 8
            width: parent.width - 16
            height: parent.height
            spacing: 6
            clip: true
            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                width: 15
                symbol: bar.sheet.accountSymbol
                size: 12
                color: ZudevPalette.textSecondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: bar.sheet.accountTitle
                font.pixelSize: 11
                font.weight: Font.Medium
                color: ZudevPalette.textPrimary
            }
            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "chevron.down"
                size: 8
                color: ZudevPalette.textTertiary
            }
        }

        MouseArea {
            anchors.fill: parent
            enabled: accountButton.enabled
            cursorShape: Qt.PointingHandCursor
            onClicked: bar.sheet.showAccountOptions = true
        }

        InstantPopover {
            anchorItem: accountButton
            arrowEdge: Qt.BottomEdge
            isPresented: bar.sheet.showAccountOptions
            onDismissed: bar.sheet.showAccountOptions = false

            PopoverPanel {
                padding: 6
                Column {
                    width: 270 - 12
                    spacing: 2
                    Repeater {
                        model: bar.sheet.accountRows
                        NewChatOptionRow {
                            required property var modelData
                            symbol: modelData.symbol
                            title: modelData.title
                            selected: modelData.selected
                            onClicked: bar.sheet.chooseAccount(modelData.id)
                        }
                    }
                }
            }
        }
    }
}
