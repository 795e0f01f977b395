#pragma once

#include "deskhand/Desktop.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace deskhand {

// The tool server: line-delimited JSON-RPC 2.0 on two descriptors, one request at a time, and
// the nine tools over a desktop. No log: every failure reaches the agent as a tool result.
class ToolServer {
public:
    // A line longer than this is dropped unread, so a client cannot make us hold unbounded input.
    static constexpr qsizetype maximumLineBytes = 64 * 1024 * 1024;

    ToolServer(Desktop& desktop, QString captureDirectory, bool privateCaptureDirectory = false);

    // Reads request lines from `input` and writes answers to `output` until the input ends
    // (0 is returned) or a write fails (the client is gone; 0 as well).
    int serve(int input, int output);
    // The answer to one request line, without its line feed; nothing for a dropped line.
    std::optional<QByteArray> answer(const QByteArray& line);
    // The tool dispatcher: the tool's content items, or a ComputerError.
    QJsonArray run(const QString& name, const QJsonObject& arguments);

    std::optional<qint64> lastWindowID() const { return m_lastWindowID; }

private:
    QJsonObject call(const QJsonObject& params);

    // Windows
    DesktopWindow target(const QJsonObject& arguments);
    std::optional<qint64> windowAt(Point point);
    QJsonArray listWindows();
    QJsonArray activateWindow(const QJsonObject& arguments);
    QJsonArray moveWindow(const QJsonObject& arguments);

    // Capture
    QJsonObject capture(const DesktopWindow& window);
    QJsonArray feedback(const QString& confirmation, std::optional<qint64> windowID);
    QJsonArray captureWindow(const QJsonObject& arguments);

    // Input
    Point inputPoint(const QJsonObject& arguments, const QString& xKey, const QString& yKey);
    QJsonArray click(const QJsonObject& arguments);
    QJsonArray scroll(const QJsonObject& arguments);
    QJsonArray drag(const QJsonObject& arguments);
    QJsonArray typeText(const QJsonObject& arguments);
    QJsonArray key(const QJsonObject& arguments);

    Desktop& m_desktop;
    const QString m_captureDirectory;
    const bool m_privateCaptureDirectory;
    const QJsonArray m_tools;
    std::optional<qint64> m_lastWindowID;
};

// Text content item.
QJsonObject textItem(const QString& text);

} // namespace deskhand
