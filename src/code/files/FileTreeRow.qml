import QtQuick
import QtQuick.Controls.Basic
import Zudev

// One row of the file tree: a folder with its chevron, or a file with its badge, its name and,
// in the diff views, its counts. Guides mark each level of indentation.
Item {
    id: row

    required property CodePaneState pane
    required property FileTreeRowsModel rows
    required property int index
    required property string nodeID
    required property string name
    required property int depth
    required property bool folder
    required property bool collapsed
    required property bool selected
    required property string path
    required property int additions
    required property int deletions
    required property string tooltip
    required property real leadingPadding

    // A row nested deeper than its column has room for stops indenting where its name would
    // lose the last of its room: the deepest files of a project stay readable.
    readonly property real indent: Math.min(leadingPadding, Math.max(width - 96, 8))

    // A right click on a file; the column holds the one menu.
    signal menuRequested(string fileID)

    // A row kept for reuse stays out of sight (and of searches for rows) until it serves again.
    ListView.onPooled: visible = false
    ListView.onReused: visible = true
    height: 29
    Accessible.role: folder ? Accessible.TreeItem : Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: activate()

    function activate() {
        if (row.folder) row.rows.toggleFolder(row.index)
        else row.pane.showFilePath(row.nodeID)
    }

    // The selection and hover fill.
    Rectangle {
        anchors.fill: parent
        radius: 7
        color: row.selected ? (ZudevPalette.dark ? Qt.rgba(39 / 255, 39 / 255, 39 / 255, 1) : ZudevPalette.overlay(0.05))
                            : hover.hovered ? (ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : ZudevPalette.overlay(0.10))
                                            : "transparent"
    }

    TreeGuides {
        anchors.fill: parent
        depth: row.depth
        limit: row.indent
        color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.08) : ZudevPalette.overlay(0.08)
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: row.indent
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: row.folder ? 6 : 7

        SymbolImage {
            visible: row.folder
            width: 10
            anchors.verticalCenter: parent.verticalCenter
            symbol: row.collapsed ? "chevron.right" : "chevron.down"
            size: 8
            font.weight: Font.DemiBold
            color: ZudevPalette.textSecondary
        }
        FileTypeBadge {
            visible: !row.folder
            anchors.verticalCenter: parent.verticalCenter
            path: row.path
            side: 14
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - x - counts.width - 4
            text: row.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            color: row.folder || row.selected ? ZudevPalette.textPrimary
                                             : ZudevPalette.dark ? Qt.rgba(116 / 255, 116 / 255, 116 / 255, 1) : ZudevPalette.textSecondary
        }
        Row {
            id: counts
            anchors.verticalCenter: parent.verticalCenter
            visible: !row.folder && row.pane.isDiffMode
            spacing: 4
            Text {
                visible: row.additions > 0
                text: qsTr("+%1").arg(row.additions)
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ZudevPalette.changeCountAddition(ZudevPalette.dark)
            }
            Text {
                visible: row.deletions > 0
                text: qsTr("−%1").arg(row.deletions)
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ZudevPalette.changeCountDeletion(ZudevPalette.dark)
            }
        }
    }

    HoverHandler { id: hover }

    // Made on hover only: rows are made as the tree scrolls.
    Loader {
        anchors.fill: parent
        active: !row.folder && hover.hovered
        sourceComponent: Item {
            ToolTipText { shown: true; delay: 800; text: row.tooltip }
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: Qt.PointingHandCursor
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) {
                if (!row.folder) row.menuRequested(row.nodeID)
            } else {
                row.activate()
            }
        }
    }
}
