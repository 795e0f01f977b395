import QtQuick
import Zudev

// The effort slider of the picker: a track with one position per effort, the filled part in the
// accent colour up to a white thumb, and sparkle dots in the filled part. Dragging previews the
// position under the pointer; releasing commits it. The host passes the committed index back.
Item {
    id: scale

    property int selectedIndex: 0
    property int optionCount: 2
    property color accent: "#007AFF"
    property string title
    property real thumbSize: 28
    property real trackHeight: 26

    signal preview(int index)
    signal commit(int index)

    // Where the thumb is while a drag runs, as a fraction of the usable track; -1 when idle.
    property real dragFraction: -1
    readonly property real shownFraction: dragFraction >= 0 ? dragFraction
                                                            : selectedIndex / Math.max(optionCount - 1, 1)
    readonly property real thumbCenter: EffortScaleRules.thumbCenter(width, thumbSize, shownFraction)

    implicitHeight: thumbSize
    Accessible.role: Accessible.Slider
    Accessible.name: qsTr("Effort de raisonnement")
    Accessible.description: title
    Accessible.onIncreaseAction: adjust(1)
    Accessible.onDecreaseAction: adjust(-1)

    function adjust(step) {
        const index = EffortScaleRules.adjusted(selectedIndex, optionCount, step)
        if (index >= 0) commit(index)
    }

    Item {
        id: band
        width: parent.width
        height: scale.trackHeight
        anchors.verticalCenter: parent.verticalCenter

        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: Qt.rgba(ZudevPalette.textPrimary.r, ZudevPalette.textPrimary.g, ZudevPalette.textPrimary.b, 0.13)
        }

        Rectangle {
            width: scale.thumbCenter
            height: parent.height
            radius: height / 2
            color: scale.accent
        }

        Repeater {
            model: EffortScaleRules.sparkles(band.width, band.height, scale.thumbCenter)
            delegate: Rectangle {
                required property var modelData
                x: modelData.x - modelData.diameter / 2
                y: modelData.y - modelData.diameter / 2
                width: modelData.diameter
                height: modelData.diameter
                radius: width / 2
                color: Qt.rgba(1, 1, 1, 0.7)
            }
        }
    }

    Rectangle {
        id: thumb
        x: scale.thumbCenter - scale.thumbSize / 2
        anchors.verticalCenter: parent.verticalCenter
        width: scale.thumbSize
        height: scale.thumbSize
        radius: width / 2
        color: "white"

        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.topMargin: 1
            anchors.bottomMargin: -1
            radius: width / 2
            color: Qt.rgba(0, 0, 0, 0.14)
        }
    }

    // A press anywhere starts a drag; a click is a drag of length zero.
    MouseArea {
        anchors.fill: parent
        preventStealing: true

        function fractionAt(x) { return EffortScaleRules.fraction(x, scale.width, scale.thumbSize) }

        onPressed: (mouse) => {
            scale.dragFraction = fractionAt(mouse.x)
            scale.preview(EffortScaleRules.index(scale.dragFraction, scale.optionCount))
        }
        onPositionChanged: (mouse) => {
            scale.dragFraction = fractionAt(mouse.x)
            scale.preview(EffortScaleRules.index(scale.dragFraction, scale.optionCount))
        }
        onReleased: (mouse) => {
            scale.commit(EffortScaleRules.index(fractionAt(mouse.x), scale.optionCount))
            scale.dragFraction = -1
        }
        onCanceled: scale.dragFraction = -1
    }
}
