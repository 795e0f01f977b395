import QtQuick
import QtQuick.Controls.Basic
import Zudev

// A file of the flat list: a filtered file with its whole path, or a search hit with its line
// and snippet.
Item {
    id: row

    required property CodePaneState pane
    required property var modelData

    height: modelData.isHit ? 45 : 29
    Accessible.role: Accessible.Button
    Accessible.name: modelData.path
    Accessible.onPressAction: pane.showFilePath(modelData.id)

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: row.modelData.selected ? (ZudevPalette.dark ? Qt.rgba(39 / 255, 39 / 255, 39 / 255, 1) : ZudevPalette.overlay(0.05))
                                      : hover.hovered ? (ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : ZudevPalette.overlay(0.10))
                                                      : "transparent"
    }

    Row {
        anchors.fill: parent
        anchors.leftMargin: 9
        anchors.rightMargin: 9
        spacing: 7

        FileTypeBadge {
            anchors.verticalCenter: parent.verticalCenter
            path: row.modelData.path
            side: 14
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 21 - counts.width - 7
            spacing: 2
            Text {
                width: parent.width
                text: row.modelData.isHit ? row.modelData.path + ":" + row.modelData.line : row.modelData.path
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: 13
                color: ZudevPalette.textPrimary
            }
            Text {
                visible: row.modelData.isHit
                width: parent.width
                text: row.modelData.snippet
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                color: ZudevPalette.textSecondary
            }
        }
        Row {
            id: counts
            anchors.verticalCenter: parent.verticalCenter
            visible: row.modelData.hasCounts
            spacing: 4
            Text {
                text: qsTr("+%1").arg(row.modelData.additions)
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ZudevPalette.changeCountAddition(ZudevPalette.dark)
            }
            Text {
                text: qsTr("−%1").arg(row.modelData.deletions)
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ZudevPalette.changeCountDeletion(ZudevPalette.dark)
            }
        }
    }

    HoverHandler { id: hover }
    ToolTipText { shown: hover.hovered; delay: 800; text: modelData.tooltip }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: Qt.PointingHandCursor
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) menu.popup()
            else row.pane.showFilePath(row.modelData.id)
        }
    }

    Menu {
        id: menu
        MenuItem {
            text: qsTr("Ouvrir dans un onglet")
            onTriggered: row.pane.openTab(row.pane.mode, row.modelData.id)
        }
    }
}
