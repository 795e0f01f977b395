import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The 48-pixel bar above the file views: the view menu with the change counts on the left, the
// display options and the glyph buttons on the right. Its rules live in FileViewToolbarState.
Rectangle {
    id: bar

    required property CodePaneState pane
    readonly property alias toolbarState: toolbar

    implicitHeight: 48
    color: pane.reviewSurface

    FileViewToolbarState {
        id: toolbar
        pane: bar.pane
    }

    function withActions(items, choose) {
        return items.map(item => Object.assign({}, item, { action: () => choose(item.id) }))
    }

    // The capsule behind every glyph: accent when on, a faint fill under the pointer.
    component Glyph: Rectangle {
        id: glyph
        property bool selected: false
        property bool hovered: hover.hovered
        default property alias content: holder.data
        width: 34
        height: 24
        radius: height / 2
        color: selected ? (ZudevPalette.dark ? Qt.rgba(0, 40 / 255, 77 / 255, 1) : Qt.rgba(51 / 255, 156 / 255, 1, 0.13))
                        : hovered ? (ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.07) : ZudevPalette.overlay(0.1)) : "transparent"
        HoverHandler { id: hover }
        Item { id: holder; anchors.fill: parent }
    }

    component GlyphButton: Glyph {
        id: button
        property string symbol
        property string label
        property bool enabledButton: true
        signal pressed()
        opacity: enabledButton ? 1 : 0.4
        ToolTipText { shown: button.hovered; text: button.label }
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.description: selected ? "Sélectionné" : ""
        Accessible.onPressAction: if (enabledButton) pressed()
        SymbolImage {
            anchors.centerIn: parent
            visible: button.symbol !== ""
            symbol: button.symbol
            size: 14
            color: button.selected ? Qt.rgba(51 / 255, 156 / 255, 1, 1) : ZudevPalette.textTertiary
        }
        MouseArea {
            anchors.fill: parent
            enabled: button.enabledButton
            cursorShape: Qt.PointingHandCursor
            onClicked: button.pressed()
        }
    }

    Row {
        id: left
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        height: 34

        Rectangle {
            id: pill
            width: pillRow.width
            height: 34
            radius: 17
            color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
            border.width: 1
            border.color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.04) : ZudevPalette.overlay(0.05)

            Row {
                id: pillRow
                height: parent.height

                RavevMenuButton {
                    id: viewMenu
                    objectName: "fileViewMenu"
                    height: 34
                    width: menuLabel.implicitWidth + 22
                    items: bar.withActions(toolbar.viewMenuItems, (id) => toolbar.chooseView(id))
                    ToolTip.visible: viewMenuHover.hovered
                    ToolTip.text: qsTr("Choisir une vue du projet")
                    ToolTip.delay: 600
                    HoverHandler { id: viewMenuHover }

                    Row {
                        id: menuLabel
                        x: 11
                        height: 34
                        spacing: 5
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: toolbar.menuTitle
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: ZudevPalette.textSecondary
                        }
                        SymbolImage {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "chevron.down"
                            size: 8
                            font.weight: Font.DemiBold
                            color: ZudevPalette.textSecondary
                        }
                    }
                }

                Row {
                    visible: toolbar.showsCounts
                    height: 34
                    spacing: 5
                    rightPadding: 12
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("+%1").arg(toolbar.additions)
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        font.family: "monospace"
                        color: ZudevPalette.changeCountAddition(ZudevPalette.dark)
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("−%1").arg(toolbar.deletions)
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        font.family: "monospace"
                        color: ZudevPalette.changeCountDeletion(ZudevPalette.dark)
                    }
                    SymbolImage {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: toolbar.countsInexact
                        symbol: "approximatelyequal"
                        size: 12
                        color: ZudevPalette.textSecondary
                        ToolTip.visible: inexactHover.hovered
                        ToolTip.text: qsTr("Certaines lignes n’ont pas pu être comptées")
                        HoverHandler { id: inexactHover }
                    }
                }
            }
        }
    }

    Row {
        id: glyphs
        objectName: "fileToolbarGlyphs"
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        RavevMenuButton {
            objectName: "displayOptionsMenu"
            width: 34
            height: 24
            items: bar.withActions(toolbar.optionItems, (id) => toolbar.chooseOption(id))
            Glyph {
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Options d’affichage")
                ToolTip.delay: 600
                SymbolImage { anchors.centerIn: parent; symbol: "ellipsis"; size: 14; color: ZudevPalette.textTertiary }
            }
        }

        Repeater {
            model: toolbar.buttons
            delegate: GlyphButton {
                required property var modelData
                objectName: "toolbarButton-" + modelData.action
                symbol: modelData.symbol
                label: modelData.label
                selected: modelData.selected
                enabledButton: modelData.enabled
                onPressed: toolbar.press(modelData.action)
            }
        }
    }
}
