import QtQuick
import Zudev

// The compact model and effort control, and its popover: the effort page (effort in large type,
// the model leading to the model page, a reset and the scale) or the model page (a searchable
// list with the default row, refresh and another model).
Item {
    id: control

    // A ModelPickerState fed by the host.
    required property var picker

    readonly property bool dark: ZudevPalette.dark
    readonly property color highlightFill: dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.1)
    readonly property color panelBackground: dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"

    implicitHeight: 32
    enabled: !picker.disabled
    Accessible.role: Accessible.Button
    Accessible.name: picker.accessibilityLabel
    Accessible.onPressAction: picker.open()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: hover.hovered ? control.highlightFill : "transparent"
    }

    Row {
        id: label
        x: 6
        width: parent.width - 12
        height: parent.height
        spacing: 6

        SymbolImage {
            visible: control.picker.showsEffort
            anchors.verticalCenter: parent.verticalCenter
            symbol: "bolt.fill"
            size: 11
            font.weight: Font.Medium
            color: ZudevPalette.textPrimary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, label.width - (control.picker.showsEffort ? effortText.implicitWidth + 11 + 12 : 0) - 9 - 6)
            textFormat: Text.PlainText
            text: control.picker.modelTitle
            elide: Text.ElideMiddle
            font.pixelSize: 12
            color: ZudevPalette.textPrimary
        }
        Text {
            id: effortText
            visible: control.picker.showsEffort
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: control.picker.effortTitle
            font.pixelSize: 12
            color: ZudevPalette.textSecondary
        }
        SymbolImage {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "chevron.down"
            size: 9
            font.weight: Font.Medium
            color: ZudevPalette.textSecondary
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    MouseArea {
        anchors.fill: parent
        onClicked: control.picker.open()
    }
    ToolTipArea { text: qsTr("Choisir le modèle et l’effort") }

    // The popover makes its panel the first time the picker opens, then keeps it.
    InstantPopover {
        anchorItem: control
        arrowEdge: Qt.TopEdge
        isPresented: control.picker.isPresented
        onDismissed: control.picker.isPresented = false

        // The popup takes its size from its content's implicit size.
        Rectangle {
            implicitWidth: control.picker.pageWidth
            implicitHeight: page.item ? page.item.implicitHeight : 0
            radius: 12
            color: control.panelBackground

            // Each page from its file, so that neither loads before the popover first opens.
            Loader {
                id: page
                readonly property bool models: control.picker.showsModels
                function show() {
                    if (models)
                        setSource(Qt.resolvedUrl("ModelPickerModelPage.qml"),
                                  {picker: control.picker, highlightFill: Qt.binding(() => control.highlightFill)})
                    else
                        setSource(Qt.resolvedUrl("ModelPickerEffortPage.qml"), {picker: control.picker})
                }
                width: parent.width
                onModelsChanged: show()
                Component.onCompleted: show()
            }
        }
    }
}
