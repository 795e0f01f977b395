import QtQuick
import QtQuick.Controls.Basic

// The tooltip of the item it sits in, shown after a short rest of the pointer.
ToolTip {
    property bool shown: false

    visible: shown && text !== ""
    delay: 600
}
