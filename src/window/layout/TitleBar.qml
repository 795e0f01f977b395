import QtQuick
import Zudev

// The toolbar row above the main column: back, forward and the sidebar toggle, the current
// project's title, then the options menu, the activity toggle and the new browser tab.
Rectangle {
    id: bar

    required property ContentViewState view
    readonly property bool dark: ZudevPalette.dark

    color: dark ? Qt.rgba(58 / 255, 58 / 255, 58 / 255, 1) : Qt.rgba(249 / 255, 249 / 255, 249 / 255, 1)

    Row {
        id: left
        x: 8
        height: parent.height
        spacing: 4

        TitleBarButton {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "chevron.left"
            help: "Chat précédent"
            enabled: bar.view.canGoBack
            onClicked: bar.view.navigateHistory(-1)
        }

        TitleBarButton {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "chevron.right"
            help: "Chat suivant"
            enabled: bar.view.canGoForward
            onClicked: bar.view.navigateHistory(1)
        }

        TitleBarButton {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "sidebar.left"
            help: bar.view.sidebarToggleTitle
            enabled: !bar.view.showSharedChats
            onClicked: bar.view.toggleSidebar()
        }

        Item {
            width: 4
            height: 1
        }

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 1
            height: 20
            color: Qt.rgba(1, 1, 1, bar.dark ? 0.10 : 0.12)
        }
    }

    Row {
        id: project
        anchors.left: left.right
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, right.x - x - 8)
        spacing: 8
        Accessible.role: Accessible.StaticText
        Accessible.name: bar.view.projectTitleAccessibleName

        SymbolImage {
            anchors.verticalCenter: parent.verticalCenter
            symbol: bar.view.showSharedChats ? "cloud" : "folder"
            size: 13
            color: ZudevPalette.textPrimary
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, project.width - 21)
            textFormat: Text.PlainText
            text: bar.view.projectTitle
            color: ZudevPalette.textPrimary
            font.pixelSize: 13
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        HoverHandler {
            id: projectHover
        }

        ToolTipText {
            shown: projectHover.hovered
            text: bar.view.projectTitleToolTip
        }
    }

    Row {
        id: right
        anchors.right: parent.right
        anchors.rightMargin: 12
        height: parent.height
        spacing: 4

        RavevMenuButton {
            anchors.verticalCenter: parent.verticalCenter
            width: 30
            height: 30
            items: bar.view.titleBarMenuRows.map((row, index) => Object.assign({}, row, {
                action: () => bar.view.chooseTitleBarMenuItem(index)
            }))
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTr("Options")

            SymbolImage {
                width: 30
                height: 30
                symbol: "ellipsis"
                size: 15
                color: ZudevPalette.textSecondary
            }
        }

        TitleBarButton {
            anchors.verticalCenter: parent.verticalCenter
            width: 30
            symbol: "list.bullet"
            help: qsTr("Activité")
            enabled: !bar.view.activityButtonsDisabled
            highlighted: bar.view.activityButtonHighlighted
            onClicked: bar.view.toggleActivityRail()
        }

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 7
            height: 18
            color: "transparent"

            Rectangle {
                x: 3
                width: 1
                height: parent.height
                color: bar.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.05)
            }
        }

        TitleBarButton {
            anchors.verticalCenter: parent.verticalCenter
            width: 30
            symbol: "plus.square"
            symbolSize: 16
            help: qsTr("Nouvel onglet")
            enabled: !bar.view.activityButtonsDisabled
            onClicked: bar.view.openNewBrowserTab()
        }
    }
}
