#pragma once

// Popup windows and workspaces: every popup here is an in-window Popup item (InstantPopover.qml),
// so it can neither follow the user to another workspace nor animate as a window of its own.
// Nothing needs fixing on a popup's window, and no attachment exists for it.
