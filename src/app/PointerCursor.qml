import QtQuick

// The pointing hand while the pointer is over the parent item (buttons, links, clickable rows).
HoverHandler {
    cursorShape: Qt.PointingHandCursor
}
