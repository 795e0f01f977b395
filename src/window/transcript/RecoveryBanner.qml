import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The card that closes the transcript of an idle chat whose last message got no answer: what
// happened, a warning, the button that runs the turn again, and what the turn kept.
Rectangle {
    id: banner

    required property ChatColumnState column
    property bool partialOpen: false

    objectName: "interrupted-turn-recovery"
    visible: column.showsRecoveryBanner
    implicitHeight: visible ? stack.implicitHeight + 24 : 0
    radius: 12
    color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    border.width: 0.75
    border.color: ZudevPalette.overlay(0.08)
    // Each new banner starts with its partial answer folded.
    onVisibleChanged: partialOpen = false

    Column {
        id: stack
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 10

        Row {
            width: parent.width
            spacing: 12

            SymbolImage {
                width: 20
                symbol: "exclamationmark.arrow.triangle.2.circlepath"
                size: 15
                color: ZudevPalette.textSecondary
            }

            Column {
                width: parent.width - 20 - 12 - retry.width - 12
                spacing: 5
                Text {
                    objectName: "recovery-title"
                    width: parent.width
                    textFormat: Text.PlainText
                    text: ZudevApp.appLanguage, ZudevApp.format(banner.column.recoveryWasInterrupted ? "Tour interrompu" : "Réponse interrompue", [])
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: ZudevPalette.textPrimary
                }
                Text {
                    width: parent.width
                    text: ZudevApp.appLanguage, ZudevApp.format("Vérifiez les changements avant de relancer : certaines commandes ont peut-être déjà été exécutées.", [])
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    color: ZudevPalette.textSecondary
                }
            }

            BorderedButton {
                id: retry
                objectName: "retry-interrupted-turn"
                text: ZudevApp.appLanguage, ZudevApp.format("Réessayer ce tour", [])
                fontSize: 11
                onClicked: banner.column.retryTurn()
            }
        }

        ActivityTimeline {
            width: parent.width
            events: banner.column.recoveryEvents
            live: false
            fontSize: banner.column.contentView ? banner.column.contentView.fontSize : 14
        }

        // The partial answer, folded at first.
        Column {
            visible: banner.column.recoveryText !== ""
            width: parent.width
            spacing: 6

            Row {
                objectName: "recovery-partial-toggle"
                spacing: 6
                Accessible.role: Accessible.Button
                Accessible.name: partialLabel.text
                Accessible.onPressAction: banner.partialOpen = !banner.partialOpen

                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: banner.partialOpen ? "chevron.down" : "chevron.right"
                    size: 10
                    color: ZudevPalette.textSecondary
                }
                Text {
                    id: partialLabel
                    text: ZudevApp.appLanguage, ZudevApp.format("Réponse partielle conservée", [])
                    font.pixelSize: 12
                    color: ZudevPalette.textPrimary
                }
                TapHandler { onTapped: banner.partialOpen = !banner.partialOpen }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }

            ScrollView {
                id: partialScroll
                visible: banner.partialOpen
                width: parent.width
                height: visible ? Math.min(180, partialText.implicitHeight) : 0
                clip: true
                contentWidth: availableWidth
                ScrollBar.vertical.policy: partialText.implicitHeight > 180 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

                TextEdit {
                    id: partialText
                    objectName: "recovery-partial-text"
                    width: partialScroll.availableWidth
                    text: banner.column.recoveryText
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 12
                    color: ZudevPalette.textPrimary
                }
            }
        }
    }
}
