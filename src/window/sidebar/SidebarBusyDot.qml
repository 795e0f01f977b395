import QtQuick
import QtQuick.Shapes
import Zudev

// The busy mark of a chat row: the small spinner, or a still, open ring when the desktop asks
// for reduced motion.
Item {
    id: dot

    property color tone: ZudevPalette.textTertiary

    width: 12
    height: 12
    Accessible.role: Accessible.Animation
    Accessible.name: qsTr("Réponse en cours")

    NativeSidebarSpinner {
        anchors.fill: parent
        visible: !ZudevApp.reduceMotion
        running: dot.visible && !ZudevApp.reduceMotion
        color: dot.tone
    }

    // 9 points across, drawn from 5 % to 80 % of its outline.
    Shape {
        anchors.centerIn: parent
        width: 9
        height: 9
        visible: ZudevApp.reduceMotion

        ShapePath {
            strokeColor: dot.tone
            strokeWidth: 1.5
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.MiterJoin

            PathAngleArc {
                centerX: 4.5
                centerY: 4.5
                radiusX: 4.5
                radiusY: 4.5
                startAngle: -90 + 0.05 * 360
                sweepAngle: 0.75 * 360
            }
        }
    }
}
