import QtQuick
import Zudev

// Zoom out, the effective scale, zoom in, and "Tout voir", which recentres at the fitting scale.
Item {
    id: controls

    required property AgentTreeState tree
    readonly property bool dark: ZudevPalette.dark
    readonly property color hairline: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)

    objectName: "agent-tree-controls"
    width: bar.width
    height: bar.height

    // The buttons ease the zoom and the pan to their new values.
    NumberAnimation {
        id: zoomAnimation
        target: controls.tree
        property: "zoomFactor"
        duration: 120
        easing.type: Easing.OutQuad
    }
    ParallelAnimation {
        id: showAllAnimation
        NumberAnimation { target: controls.tree; property: "zoomFactor"; to: 1; duration: 150; easing.type: Easing.OutQuad }
        NumberAnimation { target: controls.tree; property: "panX"; to: 0; duration: 150; easing.type: Easing.OutQuad }
        NumberAnimation { target: controls.tree; property: "panY"; to: 0; duration: 150; easing.type: Easing.OutQuad }
    }
    // A press during the animation steps from where the last press was going.
    function step(zoomIn) {
        const from = zoomAnimation.running ? zoomAnimation.to : tree.zoomFactor
        showAllAnimation.stop()
        zoomAnimation.stop()
        zoomAnimation.to = tree.steppedZoom(from, zoomIn)
        zoomAnimation.start()
    }
    function showAll() {
        zoomAnimation.stop()
        showAllAnimation.restart()
    }

    PanelShadowFrame {
        target: bar
        radius: 8
        offsetY: 3
        cornerRadius: 12
        color: Qt.rgba(0, 0, 0, controls.dark ? 0.16 : 0.08)
    }

    Rectangle {
        id: bar
        width: row.implicitWidth + 12
        height: row.implicitHeight + 12
        radius: 12
        color: controls.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 1
        border.color: controls.hairline

        MouseArea { anchors.fill: parent }

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 3

            TitleBarButton {
                objectName: "agent-tree-zoom-out"
                width: 30
                symbol: "minus"
                help: qsTr("Réduire")
                onClicked: controls.step(false)
            }
            Text {
                objectName: "agent-tree-percent"
                anchors.verticalCenter: parent.verticalCenter
                width: 48
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
                text: controls.tree.percentText
                font.pixelSize: 11
                font.weight: Font.Medium
                color: ZudevPalette.textSecondary
            }
            TitleBarButton {
                objectName: "agent-tree-zoom-in"
                width: 30
                symbol: "plus"
                help: qsTr("Agrandir")
                onClicked: controls.step(true)
            }
            Item {
                width: 13
                height: 30
                Rectangle {
                    anchors.centerIn: parent
                    width: 1
                    height: 18
                    color: controls.hairline
                }
            }
            Rectangle {
                id: showAll
                objectName: "agent-tree-show-all"
                width: showAllLabel.implicitWidth + 16
                height: 30
                radius: 12
                color: "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Tout voir")
                Accessible.onPressAction: controls.showAll()
                Row {
                    id: showAllLabel
                    anchors.centerIn: parent
                    spacing: 4
                    SymbolImage {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "scope"
                        size: 11
                        color: ZudevPalette.textPrimary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: qsTr("Tout voir")
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: ZudevPalette.textPrimary
                    }
                }
                MouseArea {
                    id: showAllArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: controls.showAll()
                }
                ToolTipText {
                    shown: showAllArea.containsMouse
                    text: qsTr("Recentrer et afficher tous les agents")
                }
            }
        }
    }
}
