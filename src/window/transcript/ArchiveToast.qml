import QtQuick
import Zudev

// The toast that names the chat just archived and offers "Annuler" until its 8 seconds pass.
Item {
    id: toast

    required property ContentViewState view
    readonly property bool dark: ZudevPalette.dark
    // Not wider than the window allows: the title gives way first.
    readonly property real maximumWidth: parent ? parent.width - 32 : 600

    width: pill.width
    height: pill.height
    visible: opacity > 0
    opacity: view.archiveToastShown ? 1 : 0
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message.text

    Behavior on opacity {
        NumberAnimation {
            duration: ZudevMotion.basic.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: ZudevMotion.basic.bezierCurve
        }
    }

    // It comes down from the top edge and goes back up as it fades.
    transform: Translate {
        y: toast.view.archiveToastShown ? 0 : -(toast.y + toast.height)

        Behavior on y {
            NumberAnimation {
                duration: ZudevMotion.basic.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: ZudevMotion.basic.bezierCurve
            }
        }
    }

    PanelShadowFrame {
        target: pill
        color: Qt.rgba(0, 0, 0, 0.22)
        radius: 12
        cornerRadius: 12
        offsetY: 5
    }

    Rectangle {
        id: pill
        width: Math.min(row.implicitWidth + 28, toast.maximumWidth)
        height: 38
        radius: 12
        color: toast.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
        border.width: 1
        border.color: ZudevPalette.overlay(0.08)

        Row {
            id: row
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "archivebox"
                color: ZudevPalette.textSecondary
            }

            Text {
                id: message
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, toast.maximumWidth - 28 - 12 - 14 - 12 - undo.width)
                textFormat: Text.PlainText
                text: ZudevApp.language, ZudevApp.format("« %@ » archivé", [toast.view.archiveToastTitle])
                color: ZudevPalette.textPrimary
                font.pixelSize: 12
                font.weight: Font.Medium
                elide: Text.ElideRight
                maximumLineCount: 1
                wrapMode: Text.NoWrap
            }

            Text {
                id: undo
                objectName: "archiveUndo"
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 6
                text: qsTr("Annuler", "défaire")
                color: ZudevPalette.textPrimary
                font.pixelSize: 12
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.onPressAction: toast.view.undoArchive()

                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -4
                    cursorShape: Qt.PointingHandCursor
                    enabled: toast.view.archiveToastShown
                    onClicked: toast.view.undoArchive()
                }
            }
        }
    }
}
