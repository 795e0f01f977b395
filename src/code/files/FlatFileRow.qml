import QtQuick
import QtQuick.Controls.Basic
import Zudev

// A file of the flat list: a filtered file with its whole path, or a search hit with its line
// and snippet.
Item {
    id: row

    required property CodePaneState pane
    required property string fileID
    required property string path
    required property string shownPath
    required property int line
    required property string snippet
    required property int additions
    required property int deletions
    required property bool hasCounts
    required property bool isHit
    required property bool selected
    required property string tooltip

    // A right click; the column holds the one menu.
    signal menuRequested(string fileID)

    // A row kept for reuse stays out of sight (and of searches for rows) until it serves again.
    ListView.onPooled: visible = false
    ListView.onReused: visible = true
    height: row.isHit ? 45 : 29
    Accessible.role: Accessible.Button
    Accessible.name: row.shownPath
    Accessible.onPressAction: pane.showFilePath(row.fileID)

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: row.selected ? (ZudevPalette.dark ? Qt.rgba(39 / 255, 39 / 255, 39 / 255, 1) : ZudevPalette.overlay(0.05))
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
            path: row.path
            side: 14
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 21 - counts.width - 7
            spacing: 2
            Text {
                width: parent.width
                text: row.isHit ? row.shownPath + ":" + row.line : row.shownPath
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: 13
                color: ZudevPalette.textPrimary
            }
            Text {
                visible: row.isHit
                width: parent.width
                text: row.snippet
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
            visible: row.hasCounts
            spacing: 4
            Text {
                text: qsTr("+%1").arg(row.additions)
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ZudevPalette.changeCountAddition(ZudevPalette.dark)
            }
            Text {
                text: qsTr("−%1").arg(row.deletions)
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ZudevPalette.changeCountDeletion(ZudevPalette.dark)
            }
        }
    }

    HoverHandler { id: hover }
    // Made on hover only: rows are made as the list scrolls.
    Loader {
        anchors.fill: parent
        active: hover.hovered
        sourceComponent: Item {
            ToolTipText { shown: true; delay: 800; text: row.tooltip }
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: Qt.PointingHandCursor
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) row.menuRequested(row.fileID)
            else row.pane.showFilePath(row.fileID)
        }
    }
}
