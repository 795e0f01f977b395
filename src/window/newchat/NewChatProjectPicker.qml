import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The project popover's content: a search over the candidate projects, their list, a field for
// any path on the chosen machine and, on this computer, the folder panel.
Column {
    id: picker
    objectName: "projectPicker"

    required property var sheet

    readonly property bool dark: ZudevPalette.dark
    readonly property color fieldFill: dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    // The fields' fill is the panel's own: their outline shows where the search row, the list and
    // the path field line up, with the caption over the path field.
    readonly property color fieldOutline: ZudevPalette.overlay(0.08)

    width: 370 - 18
    spacing: 8

    Text {
        leftPadding: 6
        rightPadding: 6
        topPadding: 5
        text: qsTr("Projet")
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: ZudevPalette.textPrimary
    }

    Rectangle {
        objectName: "projectSearchRow"
        width: parent.width
        height: 32
        radius: 12
        color: picker.fieldFill
        border.width: 1
        border.color: picker.fieldOutline

        Row {
            x: 10
            width: parent.width - 20
            height: parent.height
            spacing: 8

            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "magnifyingglass"
                size: 12
                color: ZudevPalette.textTertiary
            }

            BufferedTextField {
                objectName: "projectSearchField"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 20 - (clear.visible ? clear.width + 8 : 0)
                placeholder: qsTr("Rechercher un projet")
                value: picker.sheet.projectSearch
                onPublished: (text) => picker.sheet.projectSearch = text
                font.pixelSize: 12
                color: ZudevPalette.textPrimary
                background: null
                padding: 0
            }

            SymbolImage {
                id: clear
                visible: picker.sheet.projectSearch !== ""
                anchors.verticalCenter: parent.verticalCenter
                symbol: "xmark.circle.fill"
                size: 12
                color: ZudevPalette.textTertiary
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Effacer")
                Accessible.onPressAction: picker.sheet.projectSearch = ""
                MouseArea {
                    anchors.fill: parent
                    onClicked: picker.sheet.projectSearch = ""
                }
            }
        }
    }

    Rectangle {
        width: parent.width
        height: 174
        radius: 12
        color: picker.fieldFill
        border.width: 1
        border.color: picker.fieldOutline
        clip: true

        ListView {
            id: list
            objectName: "projectList"
            anchors.fill: parent
            anchors.margins: 5
            spacing: 2
            model: picker.sheet.projectRows
            boundsBehavior: Flickable.StopAtBounds
            // Shown only while the rows do not fit.
            ScrollBar.vertical: ScrollBar {
                objectName: "projectListScrollBar"
                policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            delegate: Rectangle {
                id: row
                required property string projectID
                required property string title
                required property string subtitle
                required property string symbol
                required property bool selected

                width: ListView.view.width
                height: 46
                radius: 12
                color: selected ? ZudevPalette.overlay(picker.dark ? 0.08 : 0.05) : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: title + ", " + subtitle
                Accessible.onPressAction: picker.sheet.chooseProject(projectID)

                Row {
                    x: 12
                    width: parent.width - 24
                    height: parent.height
                    spacing: 11

                    SymbolImage {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 21
                        symbol: row.symbol
                        size: 14
                        color: ZudevPalette.textSecondary
                    }

                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 21 - 11 - (check.visible ? check.width + 11 : 0)
                        spacing: 3
                        Text {
                            width: parent.width
                            textFormat: Text.PlainText
                            text: row.title
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: ZudevPalette.textPrimary
                        }
                        Text {
                            width: parent.width
                            textFormat: Text.PlainText
                            text: row.subtitle
                            elide: Text.ElideMiddle
                            font.pixelSize: 11
                            color: ZudevPalette.textSecondary
                        }
                    }

                    SymbolImage {
                        id: check
                        visible: row.selected
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "checkmark"
                        size: 11
                        font.weight: Font.DemiBold
                        color: ZudevPalette.textPrimary
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: picker.sheet.chooseProject(row.projectID)
                }
            }
        }

        Text {
            visible: list.count === 0
            anchors.centerIn: parent
            text: qsTr("Aucun projet correspondant")
            font.pixelSize: 12
            color: ZudevPalette.textSecondary
        }
    }

    Rectangle {
        width: parent.width
        height: 1
        color: ZudevPalette.overlay(0.08)
    }

    Text {
        objectName: "projectPathCaption"
        text: qsTr("Chemin du projet sur la machine choisie")
        font.pixelSize: 11
        color: ZudevPalette.textSecondary
    }

    Rectangle {
        objectName: "projectPathRow"
        width: parent.width
        height: 32
        radius: 12
        color: picker.fieldFill
        border.width: 1
        border.color: picker.fieldOutline

        BufferedTextField {
            id: pathField
            objectName: "projectPathField"
            x: 10
            width: parent.width - 20
            anchors.verticalCenter: parent.verticalCenter
            placeholder: qsTr("Chemin absolu")
            value: picker.sheet.directory
            onPublished: (text) => picker.sheet.typeDirectory(text)
            font.pixelSize: 12
            color: ZudevPalette.textPrimary
            background: null
            padding: 0
        }

        // The prefilled folder is selected, so a path typed in replaces it. After the press
        // that gave the focus has placed the cursor.
        Connections {
            target: pathField
            function onActiveFocusChanged() {
                if (pathField.activeFocus) Qt.callLater(pathField.selectAll)
            }
        }
    }

    Text {
        objectName: "projectPathError"
        visible: text !== ""
        width: parent.width
        textFormat: Text.PlainText
        text: picker.sheet.typedDirectoryError
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: picker.dark ? "#FF453A" : "#FF3B30"
    }

    Item {
        objectName: "chooseFolderButton"
        visible: picker.sheet.selectedHostIsLocal
        width: parent.width
        height: 30
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Choisir un dossier…")
        Accessible.onPressAction: picker.sheet.chooseProjectFolder()

        Row {
            x: 8
            height: parent.height
            spacing: 7
            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "folder"
                size: 12
                color: ZudevPalette.textPrimary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Choisir un dossier…")
                font.pixelSize: 12
                color: ZudevPalette.textPrimary
            }
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: picker.sheet.chooseProjectFolder()
        }
    }
}
