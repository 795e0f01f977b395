import QtQuick

// Makes its view from the view's file the first time it is wanted, so that view's types (and
// the types it uses) load on first use instead of with the window. Unwanted, it drops the view;
// wanted again, it makes a fresh one.
Loader {
    id: loader

    property bool wanted: false
    // The view's file.
    property url address
    // Set on each new view before it completes.
    property var initialProperties: ({})

    function refresh() {
        if (wanted) setSource(address, initialProperties)
        else source = ""
    }

    onWantedChanged: refresh()
    Component.onCompleted: if (wanted) refresh()
}
