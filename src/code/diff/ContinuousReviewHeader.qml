import QtQuick
import Zudev

// A section's header: badge, path, line counts, then "eye", "open" (this computer only) and
// the menu with "Copier le chemin". Created or reused by the list, it makes its section load.
Rectangle {
    id: header

    required property int index
    required property string headerPath
    required property string shownPath
    required property string symbol
    required property int additions
    required property int deletions
    required property real rowWidth
    property QtObject review: ListView.view ? ListView.view.model : null
    readonly property int hunkEntry: -1
    readonly property bool dark: ZudevPalette.dark

    width: Math.max(rowWidth, ListView.view ? ListView.view.width : 0)
    height: 39
    color: dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"

    Component.onCompleted: review.sectionAppeared(index)
    ListView.onReused: review.sectionAppeared(index)

    Row {
        id: row
        x: 12
        // Kept within the viewport, so the actions stay in reach while the diff is scrolled sideways.
        width: (header.ListView.view ? header.ListView.view.width : header.width) - 24
        height: parent.height
        spacing: 8

        SymbolImage {
            anchors.verticalCenter: parent.verticalCenter
            symbol: header.symbol
            size: 14
            color: ZudevPalette.textSecondary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(40, row.width - 14 - counts.width - actions.width - 4 * 8)
            textFormat: Text.PlainText
            text: header.shownPath
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.pixelSize: 13
            color: ZudevPalette.textSecondary
            ToolTipArea { text: header.shownPath }
        }
        Row {
            id: counts
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Text {
                visible: header.additions > 0
                textFormat: Text.PlainText
                text: "+" + header.additions
                font.pixelSize: 12
                color: ZudevPalette.changeCountAddition(header.dark)
            }
            Text {
                visible: header.deletions > 0
                textFormat: Text.PlainText
                text: "\u2212" + header.deletions
                font.pixelSize: 12
                color: ZudevPalette.changeCountDeletion(header.dark)
            }
        }
        Row {
            id: actions
            anchors.verticalCenter: parent.verticalCenter
            DiffIconButton {
                width: 30
                height: 30
                symbol: "eye"
                label: qsTr("Afficher le fichier source")
                help: label
                onClicked: header.review.showSource(header.index)
            }
            DiffIconButton {
                objectName: "openInDefaultApplication"
                visible: header.review && header.review.local
                width: 30
                height: 30
                symbol: "arrow.up.right.square"
                label: qsTr("Ouvrir dans l’application par défaut")
                help: label
                // A plain document inside the folder opens; anything else has its folder shown.
                onClicked: FileOpener.open(header.review.localPath(header.index), header.review.directory)
            }
            RavevMenuButton {
                width: 30
                height: 30
                items: [{title: qsTr("Copier le chemin"), symbol: "doc.on.doc",
                         action: () => header.review.copyPath(header.index)}]
                SymbolImage {
                    width: 30
                    height: 30
                    symbol: "ellipsis"
                    color: ZudevPalette.textSecondary
                }
            }
        }
    }
}
