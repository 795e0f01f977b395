import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The running turn's changed files and lines; half a second of hover opens the card of its
// files above it.
Item {
    id: badge

    property var metrics
    property real availableWidth: 0
    readonly property bool dark: ZudevPalette.dark

    objectName: "live-turn-changes"
    implicitWidth: counts.implicitWidth + 26
    implicitHeight: 34
    Accessible.role: Accessible.StaticText
    Accessible.name: badgeState.fileCountText + " " + badgeState.additionsText + " " + badgeState.deletionsText

    LiveTurnChangesBadgeState {
        id: badgeState
        metrics: badge.metrics
        availableWidth: badge.availableWidth
        appLanguage: ZudevApp.appLanguage
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: badge.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 0.5
        border.color: ZudevPalette.overlay(0.08)
    }

    Row {
        id: counts
        anchors.centerIn: parent
        spacing: 6

        Text {
            textFormat: Text.PlainText
            text: badgeState.fileCountText
            font.pixelSize: 13
            font.weight: Font.Medium
            color: badgeState.badgeHovered ? Qt.rgba(ZudevPalette.textPrimary.r, ZudevPalette.textPrimary.g, ZudevPalette.textPrimary.b, 0.92) : ZudevPalette.textSecondary
        }
        Text {
            textFormat: Text.PlainText
            text: badgeState.additionsText
            font.pixelSize: 13
            font.weight: Font.Medium
            color: ZudevPalette.changeCountAddition(badge.dark)
        }
        Text {
            textFormat: Text.PlainText
            text: badgeState.deletionsText
            font.pixelSize: 13
            font.weight: Font.Medium
            color: ZudevPalette.changeCountDeletion(badge.dark)
        }
    }

    HoverHandler {
        onHoveredChanged: badgeState.badgeHoverChanged(hovered)
    }

    // The card's shadow: a pre-drawn image, since the software renderer has no blur.
    PanelShadowFrame {
        target: card
        radius: 12
        offsetY: 5
        color: Qt.rgba(0, 0, 0, 0.23)
        visible: card.visible
    }

    Rectangle {
        id: card
        objectName: "live-turn-changes-card"
        visible: badgeState.showingDetails && badgeState.files.length > 0
        width: badgeState.cardWidth
        height: badgeState.cardHeight
        x: Math.round((badge.width - width) / 2)
        y: -height
        radius: 12
        clip: true
        color: badge.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 0.5
        border.color: ZudevPalette.overlay(0.08)

        HoverHandler {
            onHoveredChanged: badgeState.detailHoverChanged(hovered)
        }

        ListView {
            anchors.fill: parent
            topMargin: 7
            bottomMargin: 7
            clip: true
            model: badgeState.files
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: badgeState.showsScrollIndicators ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

            delegate: Item {
                required property var modelData
                width: ListView.view.width
                height: 34
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.name + " " + (modelData.binary ? modelData.binaryText
                                                                          : modelData.additionsText + " " + modelData.deletionsText)

                Row {
                    x: 13
                    width: parent.width - 26
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12

                    Text {
                        width: parent.width - fileCounts.width - 12
                        textFormat: Text.PlainText
                        text: modelData.name
                        font.pixelSize: 13
                        elide: Text.ElideMiddle
                        color: ZudevPalette.textPrimary
                        HoverHandler { id: nameHover }
                        ToolTipText {
                            shown: nameHover.hovered && parent.Window.window !== null
                            text: modelData.shownPath
                        }
                    }

                    Row {
                        id: fileCounts
                        spacing: 12
                        Text {
                            visible: modelData.binary
                            textFormat: Text.PlainText
                            text: modelData.binaryText
                            font.pixelSize: 13
                            color: ZudevPalette.textTertiary
                        }
                        Text {
                            visible: !modelData.binary
                            textFormat: Text.PlainText
                            text: modelData.additionsText
                            font.pixelSize: 13
                            color: ZudevPalette.changeCountAddition(badge.dark)
                        }
                        Text {
                            visible: !modelData.binary
                            textFormat: Text.PlainText
                            text: modelData.deletionsText
                            font.pixelSize: 13
                            color: ZudevPalette.changeCountDeletion(badge.dark)
                        }
                    }
                }
            }

            footer: Text {
                visible: badgeState.remainderText !== ""
                width: ListView.view ? ListView.view.width : 0
                height: visible ? 34 : 0
                leftPadding: 13
                rightPadding: 13
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                text: badgeState.remainderText
                font.pixelSize: 12
                color: ZudevPalette.textTertiary
            }
        }
    }
}
