import QtQuick

// A loader whose item is made anew whenever `identity` changes (another chat, a new sheet), so
// the view inside starts from its initial state.
Item {
    id: holder

    property bool active: true
    property var identity
    property Component sourceComponent
    readonly property Item item: instances.count > 0 && instances.itemAt(0) ? instances.itemAt(0).item : null

    Repeater {
        id: instances
        model: holder.active ? [holder.identity] : []

        Loader {
            // What this instance was made for: it keeps it while the next one is being made.
            required property var modelData
            readonly property var identity: modelData
            anchors.fill: parent
            sourceComponent: holder.sourceComponent
        }
    }
}
