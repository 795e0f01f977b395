import QtQuick
import Zudev

// The picker's effort page: the effort in force (or previewed) in large type, the model leading
// to the model page, the reset to the model's default, and the scale.
Column {
    id: page

    required property var picker

    width: 255
    spacing: 11
    topPadding: 10
    bottomPadding: 13
    leftPadding: 11
    rightPadding: 11

    Item {
        width: parent.width - 22
        height: 39

        SymbolImage {
            width: 24
            height: 24
            symbol: "bolt.fill"
            size: 13
            font.weight: Font.DemiBold
            color: page.picker.accent
        }

        Item {
            objectName: "effortPageModelButton"
            x: 32
            width: parent.width - 64
            height: parent.height
            Accessible.role: Accessible.Button
            Accessible.name: page.picker.effortTitle + ", " + page.picker.modelTitle
            Accessible.onPressAction: page.picker.showModelPage()

            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                width: parent.width
                spacing: 2
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    textFormat: Text.PlainText
                    text: page.picker.effortTitle
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: page.picker.accent
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 2
                    Text {
                        width: Math.min(implicitWidth, page.width - 110)
                        textFormat: Text.PlainText
                        text: page.picker.modelTitle
                        elide: Text.ElideMiddle
                        font.pixelSize: 11
                        color: ZudevPalette.textSecondary
                    }
                    SymbolImage {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "chevron.right"
                        size: 9
                        font.weight: Font.Medium
                        color: ZudevPalette.textSecondary
                    }
                }
            }
            PointerCursor {}
            MouseArea {
                anchors.fill: parent
                onClicked: page.picker.showModelPage()
            }
            ToolTipArea { text: qsTr("Choisir un autre modèle") }
        }

        Item {
            x: parent.width - 24
            width: 24
            height: 24
            enabled: page.picker.hasSelectedEffort
            opacity: enabled ? 1 : 0.45
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Utiliser l’effort par défaut du modèle")
            Accessible.onPressAction: if (enabled) page.picker.resetEffort()
            SymbolImage {
                anchors.centerIn: parent
                symbol: "arrow.counterclockwise"
                size: 13
                color: ZudevPalette.textSecondary
            }
            PointerCursor {}
            MouseArea {
                anchors.fill: parent
                onClicked: page.picker.resetEffort()
            }
            ToolTipArea { text: qsTr("Utiliser l’effort par défaut du modèle") }
        }
    }

    Text {
        visible: page.picker.effortCount < 2
        textFormat: Text.PlainText
        text: page.picker.singleEffortTitle
        font.pixelSize: 11
        color: ZudevPalette.textSecondary
    }

    EffortScale {
        objectName: "effortScale"
        visible: page.picker.effortCount >= 2
        width: parent.width - 22
        selectedIndex: page.picker.effortIndex
        optionCount: Math.max(page.picker.effortCount, 2)
        accent: page.picker.accent
        title: page.picker.effortTitle
        onPreview: (index) => page.picker.previewEffort(index)
        onCommit: (index) => page.picker.commitEffort(index)
    }
}
