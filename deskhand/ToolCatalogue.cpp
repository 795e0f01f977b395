/*
 * Builds the JSON descriptions that tell a client which tools it can call and with which
 * arguments. tools() passes each entry through tool(), which wraps the name, the description, the
 * property types and the required names into one object. The result is plain data and checks
 * nothing, so a change to a name, a type or a required list has to be matched in ToolServer::run()
 * and in the handler that reads the arguments.
 */
#include "deskhand/ToolCatalogue.h"

namespace deskhand::ToolCatalogue {

// The properties and the required array are written even when empty, as for list_windows, so a
// tool without arguments has the same shape as the others.
QJsonObject tool(const QString& name, const QString& description, const QJsonObject& properties,
                 const QStringList& required)
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("description"), description},
                       {QStringLiteral("inputSchema"),
                        QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                    {QStringLiteral("properties"), properties},
                                    {QStringLiteral("required"), QJsonArray::fromStringList(required)}}}};
}

QJsonArray tools()
{
    // These shared type fragments carry no range and no list of values. Limits such as -1000 to
    // 1000 for scrolling, or left and right for the button, are enforced by the handlers when the
    // tool runs.
    const QJsonObject integer{{QStringLiteral("type"), QStringLiteral("integer")}};
    const QJsonObject number{{QStringLiteral("type"), QStringLiteral("number")}};
    const QJsonObject string{{QStringLiteral("type"), QStringLiteral("string")}};
    const QJsonObject strings{{QStringLiteral("type"), QStringLiteral("array")}, {QStringLiteral("items"), string}};
    // The scroll description quotes the constant that wheelClicks() divides by, so the text and
    // the behaviour change together. With 50, an amount of 120 makes three clicks.
    const QString wheel = QString::number(pixelsPerWheelClick);

    // A property missing from its required list has a fallback in the handler: click presses the
    // left button once, scroll adds no horizontal movement, move_window leaves the size alone and
    // key uses no modifier. Moving a name into or out of a required list means changing that
    // fallback too.
    return QJsonArray{
        tool(QStringLiteral("list_windows"),
             QStringLiteral("List visible desktop windows with their IDs, apps, titles and screen coordinates."), {}, {}),
        tool(QStringLiteral("capture_window"),
             QStringLiteral("Capture a window by ID. Returns an image to inspect and shows it in Zudev's activity rail."),
             {{QStringLiteral("window_id"), integer}}, {QStringLiteral("window_id")}),
        tool(QStringLiteral("activate_window"), QStringLiteral("Bring a window to the front by ID."),
             {{QStringLiteral("window_id"), integer}}, {QStringLiteral("window_id")}),
        tool(QStringLiteral("move_window"), QStringLiteral("Move and optionally resize a window in global screen coordinates."),
             {{QStringLiteral("window_id"), integer},
              {QStringLiteral("x"), number},
              {QStringLiteral("y"), number},
              {QStringLiteral("width"), number},
              {QStringLiteral("height"), number}},
             {QStringLiteral("window_id"), QStringLiteral("x"), QStringLiteral("y")}),
        tool(QStringLiteral("click"),
             QStringLiteral("Click a global screen coordinate; use capture_window first to locate it. Button can be left or right."),
             {{QStringLiteral("x"), number},
              {QStringLiteral("y"), number},
              {QStringLiteral("clicks"), integer},
              {QStringLiteral("button"), string}},
             {QStringLiteral("x"), QStringLiteral("y")}),
        tool(QStringLiteral("scroll"),
             QStringLiteral("Scroll at a global screen coordinate. Positive vertical scrolls up; negative scrolls down. "
                            "Amounts are in pixels; every ") +
                 wheel +
                 QStringLiteral(" pixels, or part of them, make one wheel click. Positive horizontal scrolls left; "
                                "negative scrolls right."),
             {{QStringLiteral("x"), number},
              {QStringLiteral("y"), number},
              {QStringLiteral("vertical"), integer},
              {QStringLiteral("horizontal"), integer}},
             {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("vertical")}),
        tool(QStringLiteral("drag"),
             QStringLiteral("Drag from one global screen coordinate to another. Useful for moving controls and selecting text."),
             {{QStringLiteral("from_x"), number},
              {QStringLiteral("from_y"), number},
              {QStringLiteral("to_x"), number},
              {QStringLiteral("to_y"), number}},
             {QStringLiteral("from_x"), QStringLiteral("from_y"), QStringLiteral("to_x"), QStringLiteral("to_y")}),
        tool(QStringLiteral("type_text"), QStringLiteral("Type text into the focused control."),
             {{QStringLiteral("text"), string}}, {QStringLiteral("text")}),
        tool(QStringLiteral("key"),
             QStringLiteral("Press a key in the focused app. Supported keys: return, tab, escape, space, delete, arrows, "
                            "a-z, 0-9. Modifiers: command, shift, option, control. On this desktop command presses "
                            "Control, the shortcut modifier, and option presses Alt."),
             {{QStringLiteral("name"), string}, {QStringLiteral("modifiers"), strings}}, {QStringLiteral("name")}),
    };
}

} // namespace deskhand::ToolCatalogue
