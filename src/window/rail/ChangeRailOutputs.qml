import QtQuick
import Zudev

// "Sorties": the files the last turn added or left untracked, each opening in the project's files.
Column {
    id: outputs

    required property ChangeRailState rail
    signal open(string path, string mode)

    spacing: 9

    Item {
        width: parent.width
        height: 22

        RailHeading {
            width: parent.width - 30
            anchors.verticalCenter: parent.verticalCenter
            text: "Sorties"
        }
        Item {
            anchors.right: parent.right
            width: 22
            height: 22

            RailHoverHighlight {
                accessibleName: qsTr("Ouvrir les fichiers du projet")
                onClicked: outputs.open("", "projectFiles")
            }
            SymbolImage {
                anchors.fill: parent
                symbol: "plus"
                size: 15
                font.weight: Font.Light
                color: ZudevPalette.textTertiary
            }
        }
    }

    Text {
        visible: outputs.rail.outputs.empty
        height: 27
        verticalAlignment: Text.AlignVCenter
        text: qsTr("Créer un fichier ou un site")
        font.pixelSize: 13
        color: ZudevPalette.textTertiary
    }

    Repeater {
        model: outputs.rail.outputs.rows

        Item {
            objectName: "changeRailOutput"
            required property var modelData
            width: outputs.width
            height: 27

            RailHoverHighlight {
                accessibleName: parent.modelData.name
                toolTip: parent.modelData.shownPath
                onClicked: outputs.open(parent.modelData.path, "projectFiles")
            }
            SymbolImage {
                width: 20
                anchors.verticalCenter: parent.verticalCenter
                symbol: "doc"
                size: 14
                color: ZudevPalette.textSecondary
            }
            Text {
                x: 30
                width: parent.width - 30
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: parent.modelData.name
                font.pixelSize: 13
                color: ZudevPalette.textSecondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }

    Text {
        objectName: "changeRailOutputsShowAll"
        visible: outputs.rail.outputs.showAll
        leftPadding: 30
        text: qsTr("Tout afficher")
        font.pixelSize: 12
        color: ZudevPalette.textTertiary
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: outputs.open("", "projectFiles")

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: outputs.open("", "projectFiles")
        }
    }
}
