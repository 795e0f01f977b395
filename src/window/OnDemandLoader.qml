import QtQuick

// Makes its view from the view's file the first time it is wanted, so that view's types (and
// the types it uses) load on first use instead of with the window. Unwanted, it drops the view
// (unless `keep`); wanted again, it makes a fresh one.
Loader {
    id: loader

    property bool wanted: false
    // Once made, the view stays: for a view that leaves by its own animation or closes itself.
    property bool keep: false
    // The view's file.
    property url address
    // Set on each new view before it completes.
    property var initialProperties: ({})

    function refresh() {
        if (wanted) {
            if (!keep || status === Loader.Null) setSource(address, initialProperties)
        } else if (!keep) {
            source = ""
        }
    }

    onWantedChanged: refresh()
    Component.onCompleted: if (wanted) refresh()
}
