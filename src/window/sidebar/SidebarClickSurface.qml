import QtQuick
import Zudev

// Laid over a chat row: turns releases into select, rename and menu (SidebarClickRules), and
// while the row is hovered paints the opaque trailing patch with the menu button's ellipsis.
Item {
    id: surface

    property bool selected: false
    property bool isDark: ZudevPalette.dark
    property bool hovered: false
    readonly property rect menuRect: SidebarClickRules.menuButtonRect(width, height)
    // Found from the pointer's place rather than by a hover area of its own: a list makes one
    // of these per row.
    readonly property bool menuHovered: {
        if (!hovered || !pointer.hovered) return false
        const at = pointer.point.position
        return at.x >= menuRect.x && at.x < menuRect.x + menuRect.width
            && at.y >= menuRect.y && at.y < menuRect.y + menuRect.height
    }

    signal select()
    signal rename()
    signal menu(real fromTrailingEdge, real fromTop)

    function route(position, rightButton, count) {
        const click = SidebarClickRules.route(position.x, position.y, width, height, rightButton, count)
        if (click.command === "select") select()
        else if (click.command === "rename") rename()
        else if (click.command === "menu") menu(click.x, click.y)
    }

    HoverHandler {
        id: pointer
        cursorShape: Qt.PointingHandCursor
    }

    TapHandler {
        acceptedButtons: Qt.LeftButton
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: (point) => surface.route(point.position, false, tapCount)
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: (point) => surface.route(point.position, true, 1)
    }

    // Drawn only while hovered: a list makes these for every row it shows.
    Loader {
        anchors.fill: parent
        active: surface.hovered
        sourceComponent: Item {
            // The trailing patch: square on its leading side, rounded like the row on its trailing side.
            Item {
                x: parent.width - 42
                width: 42
                height: parent.height
                clip: true

                Rectangle {
                    x: -9
                    width: parent.width + 9
                    height: parent.height
                    radius: 9
                    color: SidebarClickRules.patchColor(surface.selected, surface.isDark)
                }
            }

            Item {
                x: surface.menuRect.x
                y: surface.menuRect.y
                width: surface.menuRect.width
                height: surface.menuRect.height

                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    visible: surface.menuHovered
                    color: surface.isDark ? Qt.rgba(1, 1, 1, 0.10) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
                }

                SymbolImage {
                    anchors.centerIn: parent
                    symbol: "ellipsis"
                    size: 12
                    font.weight: Font.Medium
                    color: surface.isDark ? "white" : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 1)
                    opacity: surface.menuHovered ? 0.95 : 0.65
                }
            }
        }
    }
}
