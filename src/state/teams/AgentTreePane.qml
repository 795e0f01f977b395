import QtQuick
import QtQuick.Shapes
import Zudev

// One chat's agents as a graph on a surface that drags to pan and pinches (or Ctrl+wheel) to
// zoom, under its header, control bar and hint; the team's exchanges and an agent's dialog
// float above it. Everything it shows comes from its AgentTreeState.
Item {
    id: pane

    property QtObject model: null
    property string threadID
    property string threadTitle
    readonly property AgentTreeState tree: treeState
    readonly property bool dark: ZudevPalette.dark

    objectName: "agent-tree-pane"
    clip: true

    AgentTreeState {
        id: treeState
        model: pane.model
        threadID: pane.threadID
        threadTitle: pane.threadTitle
        viewportWidth: pane.width
        viewportHeight: pane.height
    }

    // The surface: it catches drags anywhere, cards included, and pinches.
    Item {
        id: surface
        objectName: "agent-tree-surface"
        anchors.fill: parent
        Accessible.role: Accessible.Pane
        Accessible.name: qsTr("Déplacer l’arbre")

        Rectangle {
            anchors.fill: parent
            color: pane.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
        }

        // Screen-space curves: the stroke keeps 1.2 points at every zoom; they take no clicks.
        Shape {
            objectName: "agent-tree-edges"
            anchors.fill: parent
            ShapePath {
                strokeColor: Qt.rgba(ZudevPalette.textTertiary.r, ZudevPalette.textTertiary.g,
                                     ZudevPalette.textTertiary.b, ZudevPalette.textTertiary.a * 0.55)
                strokeWidth: 1.2
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathSvg { path: treeState.edgePath }
            }
        }

        Repeater {
            model: treeState.nodes
            delegate: AgentTreeNodeCard {
                required property var modelData
                node: modelData
                tree: treeState
                x: modelData.wx * treeState.scale + treeState.originX - width / 2
                y: modelData.wy * treeState.scale + treeState.originY - height / 2
                scale: treeState.scale
            }
        }

        DragHandler {
            id: drag
            property point moved
            target: null
            dragThreshold: 4
            onCentroidChanged: {
                if (!active) return
                moved = Qt.point(centroid.position.x - centroid.pressPosition.x,
                                 centroid.position.y - centroid.pressPosition.y)
                treeState.updateDrag(moved.x, moved.y)
            }
            onActiveChanged: {
                if (active) {
                    moved = Qt.point(centroid.position.x - centroid.pressPosition.x,
                                     centroid.position.y - centroid.pressPosition.y)
                    treeState.updateDrag(moved.x, moved.y)
                } else {
                    treeState.endDrag(moved.x, moved.y)
                }
            }
        }

        // A touchpad pinch reaches Qt on X11 only through XInput 2.4 gestures; Ctrl+wheel is
        // the zoom that works everywhere on Linux.
        PinchHandler {
            property real magnification: 1
            target: null
            onUpdated: if (active) {
                magnification = activeScale
                treeState.updatePinch(magnification)
            }
            onActiveChanged: if (active) magnification = 1; else treeState.endPinch(magnification)
        }

        WheelHandler {
            acceptedModifiers: Qt.ControlModifier
            onWheel: (event) => treeState.wheelZoom(event.angleDelta.y / 120)
        }
    }

    AgentTreeHeader {
        width: parent.width
        tree: treeState
    }

    AgentTreeControls {
        id: zoomBar
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 18
        tree: treeState
    }

    // It keeps to the room left of the zoom bar, on two lines where one does not fit, and stands
    // aside when even two would be cut.
    Text {
        readonly property real room: zoomBar.x - 12 - x
        objectName: "agent-tree-hint"
        x: 18
        width: Math.max(0, Math.min(implicitWidth, room))
        visible: room >= 60 && !truncated
        wrapMode: Text.WordWrap
        maximumLineCount: 2
        elide: Text.ElideRight
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 22
        textFormat: Text.PlainText
        text: qsTr("Glisser pour se déplacer · Pincer pour zoomer")
        font.pixelSize: 10
        color: ZudevPalette.textTertiary
    }

    // The header's toggle fades the panel in and out; its close button hides it at once.
    ExchangePanel {
        anchors.right: parent.right
        anchors.rightMargin: 16
        y: 78
        opacity: treeState.showsExchanges && treeState.hasTeam ? 1 : 0
        visible: opacity > 0
        tree: treeState
        Behavior on opacity {
            enabled: treeState.exchangesAnimated
            NumberAnimation {
                duration: ZudevMotion.panel.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: ZudevMotion.panel.bezierCurve
            }
        }
    }

    Loader {
        id: dialogLoader
        anchors.fill: parent
        active: treeState.dialogOpen
        sourceComponent: Item {
            Rectangle {
                objectName: "agent-dialog-backdrop"
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.48)
                MouseArea {
                    anchors.fill: parent
                    onClicked: treeState.closeDialog()
                    onWheel: (wheel) => wheel.accepted = true
                }
            }

            AgentNodeDialog {
                id: dialog
                anchors.centerIn: parent
                width: treeState.dialogWidth
                height: treeState.dialogHeight
                tree: treeState
                // Opening plays a small scale and fade; closing is immediate.
                opacity: 0
                scale: 0.98
                Component.onCompleted: opening.start()
                ParallelAnimation {
                    id: opening
                    NumberAnimation {
                        target: dialog; property: "opacity"; to: 1
                        duration: ZudevMotion.panel.duration
                        easing.type: Easing.BezierSpline
                        easing.bezierCurve: ZudevMotion.panel.bezierCurve
                    }
                    NumberAnimation {
                        target: dialog; property: "scale"; to: 1
                        duration: ZudevMotion.panel.duration
                        easing.type: Easing.BezierSpline
                        easing.bezierCurve: ZudevMotion.panel.bezierCurve
                    }
                }
            }
        }
    }
}
