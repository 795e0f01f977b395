import QtQuick
import QtQuick.Controls.Basic
import Zudev

// One account of the accounts tab: provider tile, name, readiness mark, options and removal.
SettingsCard {
    id: root

    required property var card
    required property ManageViewState manage
    readonly property bool dark: ZudevPalette.dark

    objectName: "accountCard:" + card.name
    spacing: 0
    Component.onCompleted: manage.accountCardAppeared(card.id)

    Item {
        width: parent.width
        height: 32

        Rectangle {
            id: tile
            width: 30
            height: 30
            anchors.verticalCenter: parent.verticalCenter
            radius: 12
            color: ZudevPalette.overlay(root.dark ? 0.07 : 0.1)

            SymbolImage {
                anchors.centerIn: parent
                symbol: root.card.symbol
                size: 15
                color: ZudevPalette.textPrimary
            }
        }

        Column {
            anchors.left: tile.right
            anchors.leftMargin: 11
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3

            Text {
                textFormat: Text.PlainText
                text: root.card.name
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: ZudevPalette.textPrimary
            }

            Text {
                textFormat: Text.PlainText
                text: root.card.providerTitle
                font.pixelSize: 11
                color: ZudevPalette.textSecondary
            }
        }

        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            NativeWorkingProgressIndicator {
                visible: root.card.mark === "progress"
                anchors.verticalCenter: parent.verticalCenter
            }

            StatusDot {
                visible: root.card.mark === "ready" || root.card.mark === "idle"
                anchors.verticalCenter: parent.verticalCenter
                tone: root.card.mark === "ready" ? "green" : "grey"
            }

            Item {
                width: 32
                height: 32
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Options du compte %1").arg(root.card.name)
                ToolTip.visible: optionsArea.containsMouse
                ToolTip.text: qsTr("Options du compte")

                SymbolImage {
                    anchors.centerIn: parent
                    symbol: root.card.expanded ? "chevron.up" : "chevron.down"
                    size: 10
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textSecondary
                }

                MouseArea {
                    id: optionsArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.manage.toggleAccountOptions(root.card.id)
                }
            }

            RavevMenuButton {
                id: moreMenu
                width: 25
                height: 32
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: qsTr("Plus d’options du compte %1").arg(root.card.name)
                Accessible.onPressAction: moreMenu.menu.toggle()
                items: [{title: "Supprimer le compte", symbol: "trash", destructive: true, disabled: !root.card.removable,
                         action: () => root.manage.requestAccountRemoval(root.card.id)}]

                SymbolImage {
                    width: 25
                    height: 32
                    symbol: "ellipsis"
                    color: ZudevPalette.textSecondary
                }
            }
        }
    }

    Text {
        visible: root.card.hasStatus
        leftPadding: 41
        topPadding: 6
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: root.card.statusMessage || ""
        font.pixelSize: 11
        color: ZudevPalette.textSecondary
    }

    Item {
        visible: root.card.expanded
        width: parent.width
        height: 27

        Rectangle {
            y: 13
            width: parent.width
            height: 1
            color: ZudevPalette.overlay(0.08)
        }
    }

    Row {
        visible: root.card.expanded
        spacing: 14

        Repeater {
            model: root.card.options

            delegate: Text {
                required property var modelData
                objectName: "accountOption:" + modelData.option
                textFormat: Text.PlainText
                text: modelData.title
                font.pixelSize: 11
                font.weight: Font.Medium
                color: ZudevPalette.textSecondary
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.manage.runAccountOption(root.card.id, parent.modelData.option)
                }
            }
        }
    }
}
