import QtQuick
import QtQuick.Controls.Basic
import Zudev

// The address field: shows the session's address unless the user is typing; Return hands the
// typed text to the session, which resolves and loads it.
Rectangle {
    id: field

    required property BrowserSession session
    readonly property alias input: textField

    implicitHeight: 34
    radius: height / 2
    color: ZudevPalette.dark ? Qt.rgba(44 / 255, 44 / 255, 44 / 255, 1) : "white"
    border.width: 1
    border.color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.05)

    Component.onCompleted: textField.text = field.session ? field.session.address : ""

    Connections {
        target: field.session
        function onChanged() {
            if (!textField.activeFocus && textField.text !== field.session.address)
                textField.text = field.session.address
        }
    }

    TextField {
        id: textField
        objectName: "browserAddressField"
        anchors.fill: parent
        leftPadding: 12
        rightPadding: 12
        background: null
        font.pixelSize: 13
        color: ZudevPalette.textPrimary
        placeholderText: qsTr("Rechercher ou saisir une URL")
        placeholderTextColor: ZudevPalette.textTertiary
        selectByMouse: true
        verticalAlignment: TextInput.AlignVCenter
        Accessible.name: qsTr("Adresse ou recherche")

        onAccepted: {
            if (!field.session) return
            field.session.address = text
            field.session.navigate()
            focus = false
        }
        // An edit that was not submitted is dropped.
        onActiveFocusChanged: if (!activeFocus && field.session) text = field.session.address
    }
}
