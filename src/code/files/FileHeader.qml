import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The bar above a shown file: its badge and name, its counts, "show the source", "open in the
// default application" (this machine only) and a menu to copy the path or pick the diff layout.
Rectangle {
    id: header

    required property CodePaneState pane
    readonly property var info: pane.selectedFileInfo

    color: pane.reviewSurface

    component HeaderButton: Item {
        id: button
        property string symbol
        property string tip
        signal clicked()
        width: 25
        height: 25
        Accessible.role: Accessible.Button
        Accessible.name: tip
        Accessible.onPressAction: clicked()
        Rectangle {
            anchors.fill: parent
            radius: 6
            color: hover.hovered ? (ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.07) : ZudevPalette.overlay(0.1)) : "transparent"
        }
        SymbolImage { anchors.centerIn: parent; symbol: button.symbol; size: 13; color: ZudevPalette.textSecondary }
        HoverHandler { id: hover }
        ToolTipText { shown: hover.hovered; text: button.tip }
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: button.clicked() }
    }

    Row {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8

        FileTypeBadge {
            anchors.verticalCenter: parent.verticalCenter
            path: header.info.path ?? ""
            side: 14
        }
        Text {
            id: name
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, parent.width - x - trailing.width - 12)
            text: header.info.name ?? ""
            textFormat: Text.PlainText
            elide: Text.ElideLeft
            font.pixelSize: 13
            color: ZudevPalette.textPrimary
            HoverHandler { id: nameHover }
            ToolTipText { shown: nameHover.hovered; delay: 800; text: header.info.shownAbsolutePath ?? "" }
        }
        Row {
            id: trailing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: header.info.hasCounts === true
                text: qsTr("+%1").arg(header.info.additions ?? 0)
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ZudevPalette.changeCountAddition(ZudevPalette.dark)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: header.info.hasCounts === true
                text: qsTr("−%1").arg(header.info.deletions ?? 0)
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ZudevPalette.changeCountDeletion(ZudevPalette.dark)
            }
            HeaderButton {
                objectName: "showSourceButton"
                symbol: "eye"
                tip: qsTr("Afficher le fichier source")
                onClicked: header.pane.openTab("projectFiles", header.info.path)
            }
            HeaderButton {
                objectName: "openDefaultButton"
                visible: header.pane.hasHost && !header.pane.isRemote
                symbol: "arrow.up.right.square"
                tip: qsTr("Ouvrir dans l’application par défaut")
                // Only a plain document inside the chat's folder goes to the desktop's opener;
                // launchers, executables and anything outside are shown in their folder.
                onClicked: FileOpener.open(header.info.absolutePath, header.pane.workDirectory)
            }
            RavevMenuButton {
                objectName: "fileHeaderMenu"
                width: 25
                height: 25
                items: (header.pane.sourceRenderID, header.pane.diffLayout, header.pane.fileHeaderMenuItems()).map(item => Object.assign({}, item, {
                    action: () => header.pane.chooseFileHeaderMenuItem(item.id) }))
                SymbolImage { anchors.centerIn: parent; symbol: "ellipsis"; size: 13; color: ZudevPalette.textSecondary }
            }
        }
    }
}
