import QtQuick
import QtQuick.Shapes
import Zudev

// A small indeterminate spinner: an open arc turned by an animator while it is shown.
Item {
    id: spinner

    property bool running: true
    property color color: ZudevPalette.textTertiary

    implicitWidth: 12
    implicitHeight: 12

    Shape {
        id: arc
        anchors.fill: parent

        ShapePath {
            strokeColor: spinner.color
            strokeWidth: 1.5
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap

            PathAngleArc {
                centerX: spinner.width / 2
                centerY: spinner.height / 2
                radiusX: spinner.width / 2 - 1
                radiusY: spinner.height / 2 - 1
                startAngle: 0
                sweepAngle: 270
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.running && spinner.visible
        }
    }
}
