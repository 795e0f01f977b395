import QtQuick
import QtQuick.Controls.Basic

// The new-chat card's spinner while its chat is being created.
BusyIndicator {
    running: true
}
