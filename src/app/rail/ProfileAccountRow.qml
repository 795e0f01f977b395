import QtQuick
import QtQuick.Controls.Basic
import Zudev

// One row of the profile popover's account list: a provider heading, an account with its usage
// and the marker of what a click does, or the empty list's text.
Item {
    id: row

    required property int index
    required property string kind
    required property string title
    required property string symbol
    required property string marker
    required property bool highlighted
    required property bool canSwitch
    required property string tooltip
    required property string accessibleName
    required property var usage
    required property PrimaryNavigationRailState rail
    readonly property bool dark: ZudevPalette.dark
    // Groups are 12 apart, rows of a group 8 below their heading or the row before.
    readonly property real gap: index === 0 ? 0 : (kind === "group" ? 12 : 8)

    height: gap + (kind === "account" ? accountLabel.implicitHeight + 14 : heading.implicitHeight)
    Accessible.role: kind === "account" ? Accessible.Button : Accessible.StaticText
    Accessible.name: kind === "account" ? accessibleName : title
    Accessible.onPressAction: if (kind === "account") row.rail.chooseAccount(row.index)

    Text {
        id: heading
        y: row.gap
        visible: row.kind !== "account"
        width: parent.width
        textFormat: Text.PlainText
        text: row.title
        wrapMode: Text.Wrap
        font.pixelSize: row.kind === "group" ? 11 : 12
        font.weight: row.kind === "group" ? Font.DemiBold : Font.Normal
        color: ZudevPalette.textSecondary
    }

    Item {
        visible: row.kind === "account"
        y: row.gap
        width: parent.width
        height: parent.height - row.gap

        // A tooltip of the row's own: the shared one keeps the text it had when its delay
        // began, so after a switch it would still offer the account the chat now runs on.
        ToolTipText {
            shown: cursor.hovered
            delay: 700
            text: row.tooltip
        }

        Rectangle {
            anchors.fill: parent
            radius: 12
            visible: row.highlighted
            color: ZudevPalette.overlay(row.dark ? 0.07 : 0.10)
        }

        Row {
            id: accountLabel
            x: 7
            y: 7
            width: parent.width - 14
            spacing: 8

            SymbolImage {
                width: 16
                topPadding: 1
                symbol: row.symbol
                size: 12
                color: ZudevPalette.textPrimary
            }

            Column {
                width: accountLabel.width - 16 - 8 - (markerImage.visible ? markerImage.width + 8 : 0)
                spacing: 5

                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    text: row.title
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: ZudevPalette.textPrimary
                }

                UsageReadout {
                    width: parent.width
                    lines: row.usage
                    rail: row.rail
                }
            }

            SymbolImage {
                id: markerImage
                visible: row.marker !== ""
                width: 12
                symbol: row.marker
                size: 10
                font.weight: row.marker === "checkmark" ? Font.DemiBold : Font.Normal
                color: row.marker === "checkmark" ? ZudevPalette.textPrimary : ZudevPalette.textSecondary
            }
        }

        PointerCursor { id: cursor }

        TapHandler { onTapped: row.rail.chooseAccount(row.index) }
    }
}
