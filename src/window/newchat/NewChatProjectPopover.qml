import QtQuick
import Zudev

// The new-chat card's project popover: the picker on the popover's card.
PopoverPanel {
    id: card

    required property var sheet

    padding: 9

    NewChatProjectPicker { sheet: card.sheet }
}
