/*
 * Lists, activates and moves windows, and finds the window that an id or a screen point refers to.
 * target() and windowAt() ask the desktop for its windows on each call, so an id from an earlier
 * list is refused once its window is no longer there. activateWindow() and moveWindow() resolve
 * the target, act on it, remember its id for later calls and finish with feedback().
 */
#include "deskhand/Arguments.h"
#include "deskhand/ComputerError.h"
#include "deskhand/ToolServer.h"

#include <QStringList>

namespace deskhand {

// A missing id and an id that matches no window end in the same error, which sends the agent back
// to list_windows.
DesktopWindow ToolServer::target(const QJsonObject& arguments)
{
    const std::optional<qint64> id = Arguments::integer(arguments, QStringLiteral("window_id"));
    if (id) {
        for (const DesktopWindow& window : m_desktop.windows())
            if (window.id == *id) return window;
    }
    throw ComputerError(QStringLiteral("Fenêtre introuvable ou non visible. Relance list_windows."));
}

// The first match wins, so where windows overlap the result depends on the order of windows(). A
// point outside them all gives the remembered window, which may be nothing.
std::optional<qint64> ToolServer::windowAt(Point point)
{
    for (const DesktopWindow& window : m_desktop.windows())
        if (window.bounds.contains(point)) return window.id;
    return m_lastWindowID;
}

QJsonArray ToolServer::listWindows()
{
    QStringList lines;
    for (const DesktopWindow& window : m_desktop.windows()) {
        const Rect& b = window.bounds;
        lines.append(QString::number(window.id) + QStringLiteral(" | ") + window.app + QStringLiteral(" | ") +
                     window.title + QStringLiteral(" | x=") + Arguments::wholeText(b.x) + QStringLiteral(" y=") +
                     Arguments::wholeText(b.y) + QStringLiteral(" w=") + Arguments::wholeText(b.width) +
                     QStringLiteral(" h=") + Arguments::wholeText(b.height));
    }
    return QJsonArray{textItem(lines.isEmpty() ? QStringLiteral("Aucune fenêtre visible.") : lines.join(u'\n'))};
}

QJsonArray ToolServer::activateWindow(const QJsonObject& arguments)
{
    m_desktop.requireDisplay();
    const DesktopWindow window = target(arguments);
    m_desktop.activate(window);
    m_lastWindowID = window.id;
    return feedback(QStringLiteral("Fenêtre ") + QString::number(window.id) + QStringLiteral(" activée."), window.id);
}

QJsonArray ToolServer::moveWindow(const QJsonObject& arguments)
{
    m_desktop.requireDisplay();
    const DesktopWindow window = target(arguments);
    const std::optional<double> x = Arguments::number(arguments, QStringLiteral("x"));
    const std::optional<double> y = Arguments::number(arguments, QStringLiteral("y"));
    if (!x || !y) throw ComputerError(QStringLiteral("Coordonnées x et y requises."));
    m_desktop.move(window, Point{*x, *y});
    // Both sizes must be present and above 100: 100 x 400 moves the window but leaves its size
    // alone.
    const std::optional<double> width = Arguments::number(arguments, QStringLiteral("width"));
    const std::optional<double> height = Arguments::number(arguments, QStringLiteral("height"));
    // Small or partial sizes are ignored, not refused.
    if (width && height && *width > 100 && *height > 100) m_desktop.resize(window, *width, *height);
    m_lastWindowID = window.id;
    return feedback(QStringLiteral("Fenêtre ") + QString::number(window.id) + QStringLiteral(" déplacée."), window.id);
}

} // namespace deskhand
