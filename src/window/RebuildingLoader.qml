import QtQuick

// A loader whose item is made anew whenever `identity` changes (another chat, a new sheet), so
// the view inside starts from its initial state.
Item {
    id: holder

    property bool active: true
    property var identity
    property Component sourceComponent
    // Or the view's file, made with `initialProperties(identity)`: its types then load on first
    // use instead of with the window.
    property url address
    property var initialProperties: (identity) => ({})
    readonly property Item item: instances.count > 0 && instances.itemAt(0) ? instances.itemAt(0).item : null

    // Each new item, made from `address`, before it shows.
    signal loaded(Item item)

    Repeater {
        id: instances
        model: holder.active ? [holder.identity] : []

        Loader {
            // What this instance was made for: it keeps it while the next one is being made.
            required property var modelData
            readonly property var identity: modelData
            anchors.fill: parent
            sourceComponent: holder.address.toString() === "" ? holder.sourceComponent : null
            Component.onCompleted: {
                if (holder.address.toString() !== "") setSource(holder.address, holder.initialProperties(identity))
            }
            onLoaded: if (holder.address.toString() !== "") holder.loaded(item)
        }
    }
}
