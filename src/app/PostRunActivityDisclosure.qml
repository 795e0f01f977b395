import QtQuick
import Zudev

// The summary row under a finished turn. The caller owns the open state: it passes `expanded`
// and flips it on `toggled`, then lays the steps out below.
Item {
    id: disclosure

    property var changes
    property bool expanded: false
    readonly property bool dark: ZudevPalette.dark
    readonly property bool hovering: hover.hovered && state.hasEvents

    signal toggled()

    visible: !state.hidden
    implicitWidth: row.implicitWidth + 6
    implicitHeight: visible ? Math.max(32, row.implicitHeight) : 0
    Accessible.role: state.hasEvents ? Accessible.Button : Accessible.StaticText
    Accessible.name: state.summary
    Accessible.description: state.hasEvents ? state.accessibilityValue(disclosure.expanded) : ""
    Accessible.onPressAction: if (state.hasEvents) disclosure.toggled()

    PostRunActivityDisclosureState {
        id: state
        changes: disclosure.changes
        appLanguage: ZudevApp.appLanguage
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        visible: disclosure.hovering
        color: ZudevPalette.overlay(disclosure.dark ? 0.07 : 0.10)
    }

    Row {
        id: row
        x: 3
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        SymbolImage {
            width: 15
            anchors.verticalCenter: parent.verticalCenter
            symbol: "clock.arrow.circlepath"
            size: 12
            color: ZudevPalette.textTertiary
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: state.summary
            font.pixelSize: 12
            maximumLineCount: 1
            elide: Text.ElideRight
            color: ZudevPalette.textTertiary
        }

        SymbolImage {
            visible: state.hasEvents
            anchors.verticalCenter: parent.verticalCenter
            symbol: disclosure.expanded ? "chevron.down" : "chevron.right"
            size: 10
            font.weight: Font.Medium
            color: ZudevPalette.textTertiary
        }
    }

    HoverHandler {
        id: hover
        enabled: state.hasEvents
        cursorShape: Qt.PointingHandCursor
    }

    TapHandler {
        enabled: state.hasEvents
        onTapped: disclosure.toggled()
    }
}
