import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The file modes' area: the viewer on the left, then the divider and the file column (tree,
// filtered flat list or search hits). Its rules live in CodePaneState.
Rectangle {
    id: workspace

    required property CodePaneState pane
    property var model: null
    readonly property alias treeRows: treeRows
    readonly property alias list: list

    color: pane.reviewSurface
    readonly property bool hairlineDark: ZudevPalette.dark
    function hairline(opacity) { return hairlineDark ? Qt.rgba(1, 1, 1, opacity) : ZudevPalette.overlay(opacity) }

    FileTreeRowsModel {
        id: treeRows
        pane: workspace.pane
    }
    FlatFileRowsModel {
        id: flatRows
        pane: workspace.pane
    }

    // The viewer.
    Item {
        id: viewer
        objectName: "fileViewer"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: parent.width - (workspace.pane.showFileTree ? divider.width + column.width : 0)
        clip: true

        Loader {
            anchors.fill: parent
            active: workspace.pane.viewerKind === "continuousReview"
            // The continuous review of every listed file's diff.
            sourceComponent: ContinuousDiffReviewView {
                objectName: "continuousDiffReview"
                files: workspace.pane.reviewFiles
                host: workspace.pane.reviewHost
                directory: workspace.pane.workDirectory
                beforeTree: workspace.pane.reviewBeforeTree
                afterTree: workspace.pane.reviewAfterTree
                refreshID: workspace.pane.reviewRefreshID
                layout: workspace.pane.diffLayout
                selectedPath: workspace.pane.selectedPath
                jump: ({ path: workspace.pane.reviewJumpPath, id: workspace.pane.reviewJumpID })
                comments: workspace.pane.reviewComments
                onVisibleFile: (path) => workspace.pane.reviewShowsFile(path)
                onOpenSource: (path) => workspace.pane.openTab("projectFiles", path)
                onAddComment: (filePath, side, lineNumber, code, text) => {
                    if (workspace.model)
                        workspace.model.addReviewComment(workspace.pane.threadID, filePath, side, lineNumber, code, text)
                }
                onDeleteComment: (id) => {
                    if (workspace.model)
                        workspace.model.deleteReviewComment(id, workspace.pane.threadID)
                }
            }
        }

        Column {
            anchors.fill: parent
            visible: workspace.pane.viewerKind !== "continuousReview"

            FileHeader {
                id: header
                width: parent.width
                visible: workspace.pane.selectedFileInfo.id !== undefined
                height: visible ? 38 : 0
                pane: workspace.pane
            }
            Rectangle {
                width: parent.width
                height: header.visible ? 1 : 0
                color: workspace.hairline(0.08)
            }

            Item {
                width: parent.width
                height: viewer.height - header.height - (header.visible ? 1 : 0)

                LocalMediaView {
                    objectName: "fileMediaView"
                    anchors.fill: parent
                    anchors.margins: 20
                    visible: workspace.pane.viewerKind === "media"
                    reference: visible ? workspace.pane.selectedLocalMediaPath : ""
                    directory: workspace.pane.workDirectory
                    // A project's link out of its folder is not shown.
                    confined: true
                    title: ""
                    fillsPane: true
                }

                Loader {
                    id: diffLoader
                    anchors.fill: parent
                    active: workspace.pane.viewerKind === "diff"
                    // One file's diff with its hunks and line comments; a fresh view per file, so
                    // each starts at its first hunk.
                    readonly property string path: workspace.pane.selectedPath
                    onPathChanged: {
                        sourceComponent = null
                        sourceComponent = diffReview
                    }
                    sourceComponent: diffReview
                }
                Component {
                    id: diffReview
                    DiffReviewView {
                        objectName: "diffReview"
                        preview: workspace.pane.diffPreview
                        layout: workspace.pane.diffLayout
                        filePath: workspace.pane.selectedPath
                        comments: workspace.pane.reviewComments
                        onAddComment: (side, lineNumber, code, text) => {
                            if (workspace.model)
                                workspace.model.addReviewComment(workspace.pane.threadID, workspace.pane.selectedPath,
                                                                 side, lineNumber, code, text)
                        }
                        onDeleteComment: (id) => {
                            if (workspace.model)
                                workspace.model.deleteReviewComment(id, workspace.pane.threadID)
                        }
                    }
                }

                SourceCodeView {
                    id: source
                    objectName: "sourceCodeView"
                    anchors.fill: parent
                    visible: workspace.pane.viewerKind === "source"
                    styled: workspace.pane.sourceStyled
                    revision: workspace.pane.sourceRenderID
                    maxColumns: workspace.pane.sourceMaxColumns
                    dark: ZudevPalette.dark
                }

                Text {
                    anchors.fill: parent
                    anchors.margins: 14
                    visible: workspace.pane.viewerKind === "placeholder"
                    text: workspace.pane.viewerPlaceholder
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    font.family: "monospace"
                    color: ZudevPalette.textSecondary
                }
            }
        }
    }

    // The divider: drags and accessibility steps resize the file column.
    Item {
        id: divider
        objectName: "treeDivider"
        anchors.left: viewer.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: workspace.pane.showFileTree ? 10 : 0
        visible: workspace.pane.showFileTree

        Accessible.role: Accessible.Slider
        Accessible.name: qsTr("Redimensionner l’arbre de fichiers")
        // The language is read for its change to redo the text (a compiled binding drops a read
        // whose value it does not use).
        Accessible.description: ZudevApp.language ? ZudevApp.format("%lld points", [workspace.pane.treeWidthPoints]) : ""
        Accessible.onIncreaseAction: workspace.pane.adjustTreeWidth(1)
        Accessible.onDecreaseAction: workspace.pane.adjustTreeWidth(-1)

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 1
            height: parent.height
            color: workspace.hairline(workspace.pane.treeDividerHovered ? (workspace.hairlineDark ? 0.16 : 0.12) : 0.08)
        }
        ResizeHandle {
            anchors.fill: parent
            onHover: (inside) => workspace.pane.treeDividerHovered = inside
            onChange: (delta) => workspace.pane.treeDividerChanged(delta)
            onEnd: (delta) => workspace.pane.treeDividerEnded(delta)
        }
    }

    // The file column.
    Rectangle {
        id: column
        objectName: "fileColumn"
        anchors.left: divider.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: workspace.pane.showFileTree ? workspace.pane.displayedTreeWidth : 0
        visible: workspace.pane.showFileTree
        color: workspace.pane.reviewSurface

        Rectangle {
            id: filter
            x: 9
            y: 6
            width: parent.width - 18
            height: 29
            radius: 12
            color: ZudevPalette.dark ? Qt.rgba(35 / 255, 35 / 255, 35 / 255, 1) : "white"
            border.width: 1
            border.color: ZudevPalette.dark ? Qt.rgba(48 / 255, 48 / 255, 48 / 255, 1) : ZudevPalette.overlay(0.08)

            Loader {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                sourceComponent: workspace.pane.mode === "contentSearch" ? searchEntry : filterField
            }
        }

        Component {
            id: searchEntry
            ContentSearchEntry { pane: workspace.pane; y: 0.5 }
        }

        Component {
            id: filterField
            Row {
                spacing: 4
                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "magnifyingglass"
                    size: 12
                    color: ZudevPalette.textTertiary
                }
                BufferedTextField {
                    objectName: "fileFilterField"
                    width: parent.width - 16
                    height: 29
                    placeholder: qsTr("Filtrer les fichiers…")
                    placeholderTextColor: ZudevPalette.dark ? Qt.rgba(118 / 255, 118 / 255, 118 / 255, 1) : ZudevPalette.textSecondary
                    color: ZudevPalette.textPrimary
                    font.pixelSize: 13
                    background: null
                    value: workspace.pane.search
                    onPublished: (text) => workspace.pane.search = text
                }
            }
        }

        // What the listing or the search said beside its files (an unreadable folder, say).
        Text {
            id: notice
            objectName: "fileListNotice"
            anchors.top: filter.bottom
            anchors.topMargin: visible ? 6 : 0
            x: 13
            width: parent.width - 26
            visible: workspace.pane.notice !== ""
            height: visible ? implicitHeight : 0
            text: workspace.pane.notice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            font.pixelSize: 11
            color: ZudevPalette.textSecondary
        }

        Text {
            anchors.top: notice.bottom
            anchors.topMargin: 6
            x: 13
            width: parent.width - 26
            visible: list.count === 0
            text: workspace.pane.mode === "contentSearch" ? workspace.pane.status : qsTr("Aucun fichier correspondant")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: ZudevPalette.textSecondary
        }

        ListView {
            id: list
            objectName: "fileList"
            anchors.top: notice.bottom
            anchors.topMargin: 6
            anchors.bottom: parent.bottom
            x: 3
            width: parent.width - 6
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // Rows that leave the view serve the rows that come in (a folder's click brings a
            // screenful of new rows at once).
            reuseItems: true
            ScrollBar.vertical: ScrollBar {}
            model: workspace.pane.showsFlatList ? flatRows : treeRows
            delegate: workspace.pane.showsFlatList ? flatRow : treeRow

            // Follows the selection, except while the continuous review moves it by scrolling.
            function centreSelection() {
                const id = workspace.pane.selectedPath
                if (id === "") return
                const row = workspace.pane.showsFlatList ? flatRows.rowOf(id) : treeRows.rowOf(id)
                if (row >= 0) positionViewAtIndex(row, ListView.Center)
            }
            Component.onCompleted: Qt.callLater(centreSelection)
            Connections {
                target: workspace.pane
                function onSelectionChanged() {
                    if (workspace.pane.viewerKind !== "continuousReview") Qt.callLater(list.centreSelection)
                }
            }
        }

        Component {
            id: treeRow
            FileTreeRow {
                width: ListView.view.width
                pane: workspace.pane
                rows: treeRows
                onMenuRequested: (fileID) => rowMenu.show(fileID)
            }
        }

        Component {
            id: flatRow
            FlatFileRow {
                width: ListView.view.width
                pane: workspace.pane
                onMenuRequested: (fileID) => rowMenu.show(fileID)
            }
        }

        // The file rows' context menu, one for the column rather than one per row.
        Menu {
            id: rowMenu
            property string fileID
            background: Rectangle {
                implicitWidth: 200
                implicitHeight: 32
                radius: 6
                color: ZudevApp.windowBackground
                border.width: 1
                border.color: ZudevPalette.overlay(0.12)
            }
            function show(id) {
                fileID = id
                popup()
            }
            MenuItem {
                id: openInTab
                objectName: "openInTab"
                text: qsTr("Ouvrir dans un onglet")
                onTriggered: workspace.pane.openTab(workspace.pane.mode, rowMenu.fileID)
                contentItem: Row {
                    spacing: 8
                    SymbolImage {
                        objectName: "openInTabSymbol"
                        width: 16
                        height: parent.height
                        symbol: "plus.square.on.square"
                        size: 12
                        color: ZudevPalette.textPrimary
                    }
                    Text {
                        height: parent.height
                        verticalAlignment: Text.AlignVCenter
                        textFormat: Text.PlainText
                        text: openInTab.text
                        font: openInTab.font
                        color: ZudevPalette.textPrimary
                    }
                }
            }
        }
    }
}
