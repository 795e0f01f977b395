import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The "Apparence" tab: theme, language, accent colour and text size, each written at once, with
// a preview of a short exchange.
Flickable {
    id: page

    readonly property bool dark: ZudevPalette.dark

    contentHeight: column.height + 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    AppearanceState {
        id: appearance
        Component.onCompleted: appeared()
    }

    component SectionTitle: Text {
        font.pixelSize: 12
        font.weight: Font.Medium
        color: ZudevPalette.textPrimary
    }

    component Separator: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.05)
    }

    Column {
        id: column
        width: page.width
        spacing: 24

        Column {
            spacing: 5

            Text {
                text: qsTr("Apparence")
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: ZudevPalette.textPrimary
            }

            Text {
                text: qsTr("Personnalisez l’affichage des conversations.")
                font.pixelSize: 12
                color: ZudevPalette.textSecondary
            }
        }

        Column {
            spacing: 11

            SectionTitle { text: qsTr("Thème") }

            Row {
                objectName: "themePicker"
                Accessible.name: qsTr("Thème")

                Repeater {
                    model: appearance.themeOptions

                    delegate: Rectangle {
                        id: segment
                        required property var modelData
                        readonly property bool current: appearance.appearance === modelData.value
                        objectName: "theme:" + modelData.value
                        width: 86
                        height: 28
                        radius: 8
                        color: current ? ZudevPalette.overlay(page.dark ? 0.14 : 0.12) : ZudevPalette.overlay(0.04)
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: qsTr(modelData.title)
                        Accessible.checked: current

                        Text {
                            anchors.centerIn: parent
                            textFormat: Text.PlainText
                            text: qsTr(segment.modelData.title)
                            font.pixelSize: 12
                            font.weight: segment.current ? Font.Medium : Font.Normal
                            color: ZudevPalette.textPrimary
                        }

                        MouseArea {
                            anchors.fill: parent
                            onClicked: appearance.appearance = segment.modelData.value
                        }
                    }
                }
            }
        }

        Separator {}

        Column {
            spacing: 10

            SectionTitle { text: qsTr("Langue") }

            RavevSelectionMenu {
                objectName: "languageMenu"
                width: 240
                accessibilityLabel: "Langue de l’application"
                options: appearance.languageOptions
                selection: appearance.appLanguage
                onActivated: (value) => appearance.appLanguage = value
            }

            Text {
                width: column.width
                wrapMode: Text.Wrap
                text: qsTr("Les libellés changent immédiatement. Les messages des agents gardent leur langue d’origine.")
                font.pixelSize: 11
                color: ZudevPalette.textSecondary
            }
        }

        Separator {}

        Column {
            spacing: 12

            SectionTitle { text: qsTr("Couleur d’accent") }

            Row {
                spacing: 10

                Repeater {
                    model: appearance.swatches

                    delegate: Rectangle {
                        id: swatch
                        required property var modelData
                        objectName: "swatch:" + modelData.name
                        width: 63
                        height: 57
                        radius: 12
                        color: hover.hovered ? ZudevPalette.overlay(page.dark ? 0.07 : 0.1) : "transparent"
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.title
                        Accessible.description: modelData.selected ? qsTr("Sélectionné") : ""

                        HoverHandler { id: hover }

                        Column {
                            anchors.centerIn: parent
                            spacing: 7

                            Rectangle {
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 29
                                height: 29
                                radius: 14.5
                                color: "transparent"
                                border.width: swatch.modelData.selected ? 1.5 : 1
                                border.color: swatch.modelData.selected ? ZudevPalette.textPrimary : ZudevPalette.overlay(0.08)

                                Rectangle {
                                    anchors.centerIn: parent
                                    width: 23
                                    height: 23
                                    radius: 11.5
                                    color: swatch.modelData.color
                                }
                            }

                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                textFormat: Text.PlainText
                                text: swatch.modelData.title
                                font.pixelSize: 10
                                font.weight: swatch.modelData.selected ? Font.Medium : Font.Normal
                                color: swatch.modelData.selected ? ZudevPalette.textPrimary : ZudevPalette.textSecondary
                            }
                        }

                        MouseArea {
                            anchors.fill: parent
                            onClicked: appearance.accent = swatch.modelData.name
                        }
                    }
                }
            }

            Row {
                visible: appearance.accent === "custom"
                spacing: 10

                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    radius: 9
                    color: appearance.customDotColor
                }

                TextField {
                    objectName: "customHexField"
                    width: 112
                    height: 29
                    leftPadding: 10
                    rightPadding: 10
                    placeholderText: "#RRGGBB"
                    placeholderTextColor: ZudevPalette.textTertiary
                    text: appearance.customHexDraft
                    onTextEdited: appearance.customHexDraft = text
                    font.family: "monospace"
                    font.pixelSize: 12
                    color: ZudevPalette.textPrimary
                    Accessible.name: qsTr("Couleur personnalisée hexadécimale")
                    background: Rectangle {
                        radius: 12
                        color: page.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : "white"
                        border.width: 1
                        border.color: ZudevPalette.overlay(0.08)
                    }
                }

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Code hexadécimal")
                    font.pixelSize: 11
                    color: ZudevPalette.textTertiary
                }
            }
        }

        Separator {}

        Column {
            width: column.width
            spacing: 9

            Item {
                width: parent.width
                height: 16

                SectionTitle { text: qsTr("Taille du texte") }

                Text {
                    anchors.right: parent.right
                    textFormat: Text.PlainText
                    text: appearance.fontSizeText
                    font.family: "monospace"
                    font.pixelSize: 11
                    color: ZudevPalette.textSecondary
                }
            }

            Slider {
                objectName: "fontSizeSlider"
                width: parent.width
                from: 12
                to: 20
                stepSize: 1
                snapMode: Slider.SnapAlways
                value: appearance.fontSize
                onMoved: appearance.fontSize = value
                Accessible.name: qsTr("Taille du texte")
            }

            Text {
                text: qsTr("Ajuste la taille du texte dans les conversations et le compositeur.")
                font.pixelSize: 11
                color: ZudevPalette.textSecondary
            }
        }

        Separator {}

        Column {
            width: column.width
            spacing: 12

            SectionTitle { text: qsTr("Aperçu") }

            SettingsCard {
                width: parent.width
                padding: 16
                spacing: 10

                Item {
                    width: parent.width
                    height: bubble.height

                    Rectangle {
                        id: bubble
                        anchors.right: parent.right
                        width: Math.min(bubbleText.implicitWidth + 24, parent.width - 80)
                        height: bubbleText.implicitHeight + 18
                        radius: 12
                        color: page.dark ? Qt.rgba(40 / 255, 40 / 255, 40 / 255, 1) : Qt.rgba(243 / 255, 243 / 255, 243 / 255, 1)

                        Text {
                            id: bubbleText
                            x: 12
                            y: 9
                            width: parent.width - 24
                            wrapMode: Text.Wrap
                            text: qsTr("Peux-tu résumer les changements ?")
                            font.pixelSize: appearance.fontSize
                            color: ZudevPalette.textPrimary
                        }
                    }
                }

                Row {
                    spacing: 8

                    SymbolImage {
                        width: 18
                        symbol: "sparkle"
                        color: appearance.accentColor
                    }

                    Text {
                        text: qsTr("Voici les principaux changements de votre projet.")
                        font.pixelSize: appearance.fontSize
                        color: ZudevPalette.textPrimary
                    }
                }
            }
        }
    }
}
