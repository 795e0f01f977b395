import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The content search's query field and its button; Return or the button submits the text as
// typed.
Row {
    id: entry

    required property CodePaneState pane
    property alias draft: field.text

    spacing: 6

    function submit() { entry.pane.submitContentSearch(field.text) }

    TextField {
        id: field
        objectName: "contentSearchField"
        width: entry.width - 6 - 24
        height: 28
        text: entry.pane.contentQuery
        placeholderText: qsTr("Rechercher dans le code")
        // The look of the other modes' filter field, in both appearances.
        placeholderTextColor: ZudevPalette.dark ? Qt.rgba(118 / 255, 118 / 255, 118 / 255, 1) : ZudevPalette.textSecondary
        color: ZudevPalette.textPrimary
        background: null
        font.pixelSize: 12
        onAccepted: entry.submit()
    }

    Item {
        width: 24
        height: 28
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Lancer la recherche")
        Accessible.onPressAction: entry.submit()

        SymbolImage {
            anchors.fill: parent
            symbol: "magnifyingglass"
            size: 12
            color: ZudevPalette.textSecondary
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: entry.submit()
        }
        ToolTipArea { text: qsTr("Lancer la recherche") }
    }
}
