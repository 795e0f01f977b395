import QtQuick
import Zudev

// Holds the place of a view that another part of the window builds: its name, and a way to
// close it when its slot has a close callback. A modal slot dims the window behind it.
Item {
    id: slot

    property string name
    property bool closable: false
    property bool modal: false

    signal close()

    Keys.onEscapePressed: if (closable) close()
    Component.onCompleted: if (modal) forceActiveFocus()

    Rectangle {
        anchors.fill: parent
        visible: slot.modal
        color: Qt.rgba(0, 0, 0, 0.46)

        MouseArea {
            anchors.fill: parent
            onClicked: if (slot.closable) slot.close()
        }
    }

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 24, Math.max(label.implicitWidth, closeLabel.implicitWidth) + 48)
        height: 80
        radius: 12
        color: slot.modal ? (ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white") : "transparent"
        border.width: 1
        border.color: ZudevPalette.overlay(0.08)

        Text {
            id: label
            anchors.horizontalCenter: parent.horizontalCenter
            y: slot.closable ? 18 : 30
            textFormat: Text.PlainText
            text: slot.name
            color: ZudevPalette.textTertiary
            font.pixelSize: 13
        }

        Text {
            id: closeLabel
            anchors.horizontalCenter: parent.horizontalCenter
            y: 44
            visible: slot.closable
            text: qsTr("Fermer")
            color: ZudevPalette.textSecondary
            font.pixelSize: 13
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.onPressAction: slot.close()

            MouseArea {
                anchors.fill: parent
                anchors.margins: -6
                cursorShape: Qt.PointingHandCursor
                onClicked: slot.close()
            }
        }
    }
}
