/*
 * Photographs a window and returns it as base64 PNG, either as the answer to capture_window or as
 * feedback after another tool has acted. Both paths go through capture(), which grabs the window's
 * bounds, encodes and stores the picture and returns the image item. A failed picture is an error
 * for captureWindow() but just one more text item for feedback().
 */
#include "deskhand/Arguments.h"
#include "deskhand/CaptureFolder.h"
#include "deskhand/ComputerError.h"
#include "deskhand/PngWriter.h"
#include "deskhand/ToolServer.h"

namespace deskhand {
namespace {
// Lets the desktop show the result of an action before it is photographed.
constexpr int feedbackPauseMilliseconds = 150;
} // namespace

QJsonObject ToolServer::capture(const DesktopWindow& window)
{
    const QByteArray png = encodePng(m_desktop.grab(window.bounds));
    CaptureFolder::store(m_captureDirectory, png, m_privateCaptureDirectory);
    // Set after the steps that can throw, so a failed grab, encoding or store leaves the
    // remembered window as it was.
    m_lastWindowID = window.id;
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                       {QStringLiteral("data"), QString::fromLatin1(png.toBase64())},
                       {QStringLiteral("mimeType"), QStringLiteral("image/png")}};
}

QJsonArray ToolServer::feedback(const QString& confirmation, std::optional<qint64> windowID)
{
    QJsonArray items{textItem(confirmation)};
    if (!windowID) return items;
    std::optional<DesktopWindow> window;
    for (const DesktopWindow& candidate : m_desktop.windows()) {
        if (candidate.id == *windowID) {
            window = candidate;
            break;
        }
    }
    // A window that has closed since simply gives no picture.
    if (!window) return items;
    m_desktop.pause(feedbackPauseMilliseconds);
    // The action has already been carried out by now. Letting the exception out would report it as
    // failed, and the agent might repeat it.
    try {
        items.append(capture(*window));
    } catch (const std::exception& error) {
        const auto* own = dynamic_cast<const ComputerError*>(&error);
        items.append(textItem(QStringLiteral("Retour visuel indisponible : ") +
                              (own ? own->message() : QString::fromLocal8Bit(error.what()))));
    }
    return items;
}

QJsonArray ToolServer::captureWindow(const QJsonObject& arguments)
{
    m_desktop.requireDisplay();
    const DesktopWindow window = target(arguments);
    const QString text = QStringLiteral("Capture de ") + window.app + QStringLiteral(" — ") + window.title +
                         QStringLiteral(" (fenêtre ") + QString::number(window.id) + QStringLiteral(").");
    const QJsonObject image = capture(window);
    return QJsonArray{textItem(text), image};
}

} // namespace deskhand
