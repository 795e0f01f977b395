import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The picker's model page: its title, a search field from 21 models on, the rows, and the
// refresh and other-model buttons.
Column {
    id: page

    required property var picker
    property color highlightFill

    width: picker.pageWidth
    spacing: 3
    padding: 7

    component PlainButton: Item {
        id: plain
        property string text
        signal clicked()
        width: page.width - 14
        height: 27
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: clicked()
        Text {
            x: 9
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: plain.text
            font.pixelSize: 11
            color: ZudevPalette.textPrimary
        }
        PointerCursor {}
        MouseArea {
            anchors.fill: parent
            onClicked: plain.clicked()
        }
    }

    Text {
        leftPadding: 9
        rightPadding: 9
        height: 25
        verticalAlignment: Text.AlignVCenter
        text: qsTr("Sélectionner un modèle")
        font.pixelSize: 11
        color: ZudevPalette.textSecondary
    }

    BufferedTextField {
        objectName: "model-catalog-search"
        visible: page.picker.showsSearch
        width: page.width - 14
        height: 30
        leftPadding: 9
        rightPadding: 9
        font.pixelSize: 12
        placeholder: qsTr("Rechercher un modèle")
        color: ZudevPalette.textPrimary
        placeholderTextColor: ZudevPalette.textTertiary
        value: page.picker.modelSearch
        onPublished: (text) => page.picker.modelSearch = text
        background: Rectangle {
            radius: 12
            color: page.highlightFill
        }
    }

    ListView {
        id: list
        objectName: "modelList"
        width: page.width - 14
        height: page.picker.modelListHeight
        clip: true
        spacing: 3
        model: page.picker.rows
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        delegate: ModelPickerRow {
            width: list.width
            picker: page.picker
            highlightFill: page.highlightFill
        }
    }

    Rectangle {
        width: page.width - 14
        height: 1
        color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
    }

    PlainButton {
        visible: page.picker.canRefresh
        text: qsTr("Actualiser les modèles")
        onClicked: page.picker.refresh()
    }

    PlainButton {
        visible: page.picker.showsCustomModel
        text: qsTr("Autre modèle…")
        onClicked: page.picker.customModel()
    }
}
