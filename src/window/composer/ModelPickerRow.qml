import QtQuick
import Zudev

// One row of the model page, by its kind: the default row and model rows (title, subtitle,
// checkmark when selected), a family header that folds its models, or a message.
Item {
    id: row

    required property var modelData
    required property var picker
    property color highlightFill

    readonly property string kind: modelData.kind
    readonly property bool hasSubtitle: modelData.subtitle !== ""

    height: kind === "family" ? 29 : kind === "noMatch" || kind === "message" ? messageText.implicitHeight
                                                                             : (hasSubtitle ? 42 : 29)
    Accessible.role: kind === "noMatch" || kind === "message" ? Accessible.StaticText : Accessible.Button
    Accessible.name: modelData.title

    Text {
        id: messageText
        visible: row.kind === "noMatch" || row.kind === "message"
        width: parent.width
        leftPadding: 9
        rightPadding: 9
        topPadding: 6
        bottomPadding: 6
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: row.modelData.title
        font.pixelSize: 11
        color: ZudevPalette.textSecondary
    }

    Rectangle {
        visible: row.kind === "family"
        anchors.fill: parent
        radius: 12
        color: row.highlightFill
        Row {
            x: 9
            width: parent.width - 18
            height: parent.height
            spacing: 6
            Text {
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: row.modelData.title
                font.pixelSize: 12
                font.weight: Font.Medium
                color: ZudevPalette.textPrimary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: row.modelData.count
                font.pixelSize: 10
                color: ZudevPalette.textSecondary
            }
        }
        SymbolImage {
            anchors.right: parent.right
            anchors.rightMargin: 9
            anchors.verticalCenter: parent.verticalCenter
            symbol: row.modelData.expanded ? "chevron.down" : "chevron.right"
            size: 9
            color: ZudevPalette.textPrimary
        }
    }

    Rectangle {
        visible: row.kind === "default" || row.kind === "model"
        x: row.modelData.indented ? 10 : 0
        width: parent.width - x
        height: parent.height
        radius: 12
        color: row.modelData.selected ? row.highlightFill : "transparent"

        Column {
            x: 9
            width: parent.width - 18 - 18
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            Text {
                width: parent.width
                textFormat: Text.PlainText
                text: row.modelData.title
                elide: Text.ElideMiddle
                font.pixelSize: 12
                color: ZudevPalette.textPrimary
            }
            Text {
                visible: row.hasSubtitle
                width: parent.width
                textFormat: Text.PlainText
                text: row.modelData.subtitle
                elide: Text.ElideMiddle
                font.pixelSize: 10
                color: ZudevPalette.textSecondary
                ToolTipArea { text: parent.text }
            }
        }
        SymbolImage {
            visible: row.modelData.selected
            anchors.right: parent.right
            anchors.rightMargin: 9
            anchors.verticalCenter: parent.verticalCenter
            symbol: "checkmark"
            size: 10
            font.weight: Font.DemiBold
            color: ZudevPalette.textPrimary
        }
    }

    PointerCursor { enabled: row.kind !== "noMatch" && row.kind !== "message" }
    MouseArea {
        anchors.fill: parent
        enabled: row.kind !== "noMatch" && row.kind !== "message"
        onClicked: {
            if (row.kind === "family") row.picker.toggleFamily(row.modelData.title)
            else row.picker.pickModel(row.modelData.modelID)
        }
    }
}
