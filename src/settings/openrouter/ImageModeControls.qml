import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The image-mode strip of a composer: create or edit, the image model and aspect ratio, and a
// button to leave image mode. The host binds `controls.active` and `controls.referenceCount`
// and reads `controls.ready` and `controls.request`.
Item {
    id: strip

    readonly property alias controls: controlsState
    readonly property bool dark: ZudevPalette.dark
    readonly property color menuFill: dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.10)
    readonly property color dividerColor: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
    readonly property color errorColor: dark ? Qt.rgba(255 / 255, 103 / 255, 100 / 255, 1) : Qt.rgba(224 / 255, 46 / 255, 42 / 255, 1)

    implicitWidth: row.implicitWidth
    implicitHeight: 30

    ImageModeControlsState {
        id: controlsState
    }

    Component.onCompleted: controlsState.appear()

    component Pill: Rectangle {
        property string text
        // The label's longest line before it is cut short.
        property real maxTextWidth: 1000
        width: pillRow.implicitWidth + 18
        height: 27
        radius: 12
        color: strip.menuFill

        Row {
            id: pillRow
            anchors.centerIn: parent
            spacing: 5
            Text {
                width: Math.min(implicitWidth, parent.parent.maxTextWidth)
                textFormat: Text.PlainText
                text: parent.parent.text
                elide: Text.ElideRight
                font.pixelSize: 11
                color: ZudevPalette.textPrimary
                anchors.verticalCenter: parent.verticalCenter
            }
            SymbolImage {
                id: chevron
                symbol: "chevron.down"
                size: 9
                color: ZudevPalette.textPrimary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    Row {
        id: row
        height: 30
        spacing: 9

        SymbolImage {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "photo.on.rectangle.angled"
            size: 13
            font.weight: Font.Medium
            color: ZudevPalette.textPrimary
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: controlsState.title
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: ZudevPalette.textPrimary
        }

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 1
            height: 16
            color: strip.dividerColor
        }

        Row {
            visible: controlsState.loading
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            NativeWorkingProgressIndicator {
                width: 12
                height: 12
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: qsTr("Charge les modèles…")
                font.pixelSize: 11
                color: ZudevPalette.textSecondary
            }
        }

        Row {
            visible: !controlsState.loading && controlsState.error !== ""
            anchors.verticalCenter: parent.verticalCenter
            spacing: 9
            Text {
                objectName: "imageModeError"
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: controlsState.error
                font.pixelSize: 11
                color: strip.errorColor
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Text {
                objectName: "imageModeRetry"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Réessayer")
                font.pixelSize: 11
                color: ZudevPalette.textPrimary
                TapHandler {
                    onTapped: controlsState.loadModels()
                }
                PointerCursor {}
            }
        }

        RavevMenuButton {
            objectName: "imageModelMenu"
            visible: !controlsState.loading && controlsState.error === ""
            anchors.verticalCenter: parent.verticalCenter
            width: modelPill.width
            height: 27
            items: controlsState.modelMenuItems.map(item => Object.assign({}, item, {
                action: () => controlsState.chooseModel(item.id)
            }))
            Pill {
                id: modelPill
                // The whole pill stays within 230.
                maxTextWidth: 230 - 18 - 5 - 9
                text: controlsState.modelLabel
            }
        }

        RavevMenuButton {
            objectName: "imageAspectMenu"
            visible: !controlsState.loading && controlsState.error === "" && controlsState.showsAspectMenu
            anchors.verticalCenter: parent.verticalCenter
            width: aspectPill.width
            height: 27
            items: controlsState.aspectMenuItems.map(item => Object.assign({}, item, {
                action: () => controlsState.chooseAspectRatio(item.value)
            }))
            Pill {
                id: aspectPill
                text: controlsState.aspectLabel
            }
        }

        Rectangle {
            objectName: "imageModeClose"
            anchors.verticalCenter: parent.verticalCenter
            width: 22
            height: 22
            radius: 11
            color: strip.menuFill
            SymbolImage {
                anchors.centerIn: parent
                symbol: "xmark"
                size: 10
                font.weight: Font.DemiBold
                color: ZudevPalette.textSecondary
            }
            TapHandler {
                onTapped: controlsState.close()
            }
            HoverHandler {
                id: closeHover
            }
            ToolTip.visible: closeHover.hovered
            ToolTip.text: qsTr("Quitter la création d’image")
            ToolTip.delay: 600
        }
    }
}
