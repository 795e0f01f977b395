import QtQuick
import Zudev

// The round badge with three bouncing dots that tells an agent is working. The caller sets the
// size (32 × 32 in the transcript) and the accessible name.
Rectangle {
    id: badge

    property bool isDark: ZudevApp.dark
    property bool reduceMotion: false

    implicitWidth: 32
    implicitHeight: 32
    radius: Math.min(width, height) / 2
    clip: true
    color: isDark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
    border.width: 0.75
    border.color: isDark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
    Accessible.role: Accessible.Animation

    Repeater {
        model: 3

        Rectangle {
            id: dot

            required property int index
            // Upwards is negative here; the dot rests one point up and dips 2.5 points.
            property real offset: 0

            width: 3.5
            height: 3.5
            radius: 1.75
            x: badge.width / 2 + (index - 1) * 6.5 - width / 2
            y: badge.height / 2 - height / 2 + offset
            color: badge.isDark ? Qt.rgba(1, 1, 1, 0.5) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.5)

            // Only while shown: a running animation keeps the window drawing every frame, even
            // for a badge that an ancestor hides.
            SequentialAnimation {
                running: badge.visible && !badge.reduceMotion
                onStopped: dot.offset = 0

                PauseAnimation { duration: dot.index * 300 }
                SequentialAnimation {
                    loops: Animation.Infinite
                    NumberAnimation { target: dot; property: "offset"; from: -1; to: 2.5; duration: 153 }
                    NumberAnimation { target: dot; property: "offset"; from: 2.5; to: -1; duration: 153 }
                    PauseAnimation { duration: 594 }
                }
            }
        }
    }
}
