import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The "Utilisation" tab: each account's rate-limit windows with what is left and when they reset.
Flickable {
    id: page

    property QtObject appModel: ZudevApp.model
    readonly property bool dark: ZudevPalette.dark
    readonly property alias usage: usage

    contentHeight: column.height + 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    UsageState {
        id: usage
        model: page.appModel
    }

    Column {
        id: column
        width: Math.min(700, page.width)
        x: (page.width - width) / 2
        spacing: 21

        Item {
            width: parent.width
            height: Math.max(header.height, refresh.height)

            Column {
                id: header
                spacing: 7

                Text {
                    text: qsTr("Utilisation")
                    font.pixelSize: 24
                    font.weight: Font.DemiBold
                    color: ZudevPalette.textPrimary
                }

                Text {
                    text: qsTr("Limites de chaque compte, communes à toutes vos machines.")
                    font.pixelSize: 12
                    color: ZudevPalette.textSecondary
                }
            }

            SettingsButton {
                id: refresh
                objectName: "usageRefresh"
                anchors.right: parent.right
                text: "⟳  " + qsTr("Actualiser")
                pixelSize: 12
                minimumWidth: 100
                enabled: usage.canRefresh
                Accessible.name: qsTr("Actualiser l’utilisation")
                onClicked: usage.refresh()
            }
        }

        Column {
            visible: !usage.hasAccounts
            width: parent.width
            topPadding: 42
            bottomPadding: 42
            spacing: 8

            SymbolImage {
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: "gauge"
                size: 24
                color: ZudevPalette.textTertiary
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Aucun compte")
                font.pixelSize: 13
                font.weight: Font.Medium
                color: ZudevPalette.textPrimary
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Ajoutez un compte Ravev ou Claude dans les réglages Comptes.")
                font.pixelSize: 11
                color: ZudevPalette.textSecondary
            }
        }

        Repeater {
            model: usage.cards

            delegate: SettingsCard {
                id: card
                required property var modelData
                objectName: "usageCard:" + modelData.name
                width: column.width
                padding: 16
                spacing: 16
                border.width: 0.5

                Item {
                    width: parent.width
                    height: 28

                    Rectangle {
                        id: tile
                        width: 28
                        height: 28
                        radius: 12
                        color: ZudevPalette.overlay(page.dark ? 0.07 : 0.1)

                        SymbolImage {
                            anchors.centerIn: parent
                            symbol: card.modelData.symbol
                            size: 16
                            color: ZudevPalette.textPrimary
                        }
                    }

                    Column {
                        anchors.left: tile.right
                        anchors.leftMargin: 11
                        spacing: 4

                        Text {
                            textFormat: Text.PlainText
                            text: card.modelData.name
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: ZudevPalette.textPrimary
                        }

                        Text {
                            textFormat: Text.PlainText
                            text: card.modelData.providerTitle
                            font.pixelSize: 11
                            color: ZudevPalette.textSecondary
                        }
                    }

                    NativeWorkingProgressIndicator {
                        anchors.right: parent.right
                        visible: card.modelData.loading
                        Accessible.name: card.modelData.loadingLabel
                    }
                }

                Text {
                    visible: card.modelData.body === "empty" || card.modelData.body === "message"
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: card.modelData.message || ""
                    font.pixelSize: 11
                    color: ZudevPalette.textSecondary
                }

                Repeater {
                    model: card.modelData.body === "buckets" ? card.modelData.buckets : []

                    delegate: Column {
                        id: bucket
                        required property var modelData
                        width: card.width - 32
                        spacing: 12

                        Text {
                            visible: bucket.modelData.showsName
                            textFormat: Text.PlainText
                            text: bucket.modelData.name
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: ZudevPalette.textSecondary
                        }

                        Repeater {
                            model: bucket.modelData.windows

                            delegate: UsageWindowRow {
                                required property var modelData
                                width: bucket.width
                                row: modelData
                            }
                        }
                    }
                }

                Text {
                    visible: card.modelData.body === "buckets"
                    textFormat: Text.PlainText
                    text: card.modelData.measuredText || ""
                    font.pixelSize: 10
                    color: ZudevPalette.textTertiary
                }
            }
        }
    }
}
