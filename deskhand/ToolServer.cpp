/*
 * Reads newline-ended JSON-RPC requests from one descriptor, answers them in turn on another and
 * routes tool calls to their handlers. serve() cuts the byte stream into lines and gives each to
 * answer(), which handles the protocol methods and passes tools/call to call(). call() runs the
 * tool through run() and turns an exception into an error result, so handlers report trouble by
 * throwing and the loop goes on. The remembered window carries over from one call to the next.
 */
#include "deskhand/ToolServer.h"

#include "deskhand/ComputerError.h"
#include "deskhand/ToolCatalogue.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <cerrno>
#include <unistd.h>

namespace deskhand {
namespace {
// Compact JSON has no line feeds between its parts, and one inside a string is escaped, so a reply
// stays on a single line of the stream.
QByteArray line(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The id goes back as the JSON value that came in, so a string, a number or null keeps its type
// and the client can match the reply.
QJsonObject resultLine(const QJsonValue& id, const QJsonObject& result)
{
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("result"), result}};
}

// A write may take just part of the bytes, so the loop resumes after those already written. An
// interrupted call is repeated; another error or a zero count gives up.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += n;
    }
    return true;
}
} // namespace

QJsonObject textItem(const QString& text)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

ToolServer::ToolServer(Desktop& desktop, QString captureDirectory, bool privateCaptureDirectory)
    : m_desktop(desktop),
      m_captureDirectory(std::move(captureDirectory)),
      m_privateCaptureDirectory(privateCaptureDirectory),
      m_tools(ToolCatalogue::tools())
{
}

int ToolServer::serve(int input, int output)
{
    QByteArray pending;
    bool discarding = false; // inside a line that went over the limit
    char chunk[65536];
    // A request that needs no answer counts as success; false means the write failed, which ends
    // serve().
    auto handle = [&](const QByteArray& request) {
        const std::optional<QByteArray> reply = answer(request);
        return !reply || writeAll(output, *reply + '\n');
    };
    for (;;) {
        const ssize_t n = ::read(input, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        qsizetype start = 0;
        // One read can hold several lines and stop in the middle of another: "A\nB" handles A and
        // keeps B in pending until a later read brings its line feed.
        for (qsizetype i = 0; i < n; ++i) {
            if (chunk[i] != '\n') continue;
            if (!discarding) {
                pending.append(chunk + start, i - start);
                if (!handle(pending)) return 0;
            }
            // The line feed also ends a discarded line, so normal handling resumes with the
            // request after it.
            pending.clear();
            discarding = false;
            start = i + 1;
        }
        if (!discarding) pending.append(chunk + start, n - start);
        // Checked on the unfinished tail after each read, so pending passes the limit by at most
        // one chunk before it is dropped.
        if (pending.size() > maximumLineBytes) {
            pending.clear();
            pending.squeeze();
            discarding = true;
        }
    }
    // A last request without its line feed still counts.
    if (!discarding && !pending.isEmpty()) handle(pending);
    return 0;
}

std::optional<QByteArray> ToolServer::answer(const QByteArray& request)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject message = document.object();
    const QJsonValue method = message.value(QStringLiteral("method"));
    // Notifications (no id) are never answered, whatever their method.
    if (!method.isString() || !message.contains(QStringLiteral("id"))) return std::nullopt;
    const QJsonValue id = message.value(QStringLiteral("id"));
    const QString name = method.toString();

    if (name == QLatin1String("initialize"))
        return line(resultLine(id, QJsonObject{{QStringLiteral("protocolVersion"), QStringLiteral("2024-11-05")},
                                               {QStringLiteral("capabilities"),
                                                QJsonObject{{QStringLiteral("tools"), QJsonObject{}}}},
                                               {QStringLiteral("serverInfo"),
                                                QJsonObject{{QStringLiteral("name"), QStringLiteral("deskhand")},
                                                            {QStringLiteral("version"), QStringLiteral("0.1.0")}}}}));
    if (name == QLatin1String("ping")) return line(resultLine(id, QJsonObject{}));
    if (name == QLatin1String("tools/list")) return line(resultLine(id, QJsonObject{{QStringLiteral("tools"), m_tools}}));
    if (name == QLatin1String("tools/call")) {
        // Params that are not an object become an empty one; run() then gets an empty name and the
        // client receives the unknown-tool failure.
        const QJsonValue params = message.value(QStringLiteral("params"));
        return line(resultLine(id, call(params.isObject() ? params.toObject() : QJsonObject{})));
    }
    return line(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                            {QStringLiteral("id"), id},
                            {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -32601},
                                                                  {QStringLiteral("message"),
                                                                   QStringLiteral("Méthode inconnue")}}}});
}

// A failed tool gives an ordinary result marked isError, not a JSON-RPC error, so the agent can
// read the reason. ComputerError is caught first to use its own text without the general prefix.
QJsonObject ToolServer::call(const QJsonObject& params)
{
    const QJsonValue name = params.value(QStringLiteral("name"));
    const QJsonValue arguments = params.value(QStringLiteral("arguments"));
    QString failure;
    try {
        return QJsonObject{{QStringLiteral("content"), run(name.isString() ? name.toString() : QString(),
                                                         arguments.isObject() ? arguments.toObject() : QJsonObject{})}};
    } catch (const ComputerError& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QStringLiteral("Échec de l'outil : ") + QString::fromLocal8Bit(error.what());
    }
    return QJsonObject{{QStringLiteral("content"), QJsonArray{textItem(failure)}}, {QStringLiteral("isError"), true}};
}

// These names must match the ones in ToolCatalogue::tools(); a tool listed there but not tested
// here would end in the exception below.
QJsonArray ToolServer::run(const QString& name, const QJsonObject& arguments)
{
    if (name == QLatin1String("list_windows")) return listWindows();
    if (name == QLatin1String("capture_window")) return captureWindow(arguments);
    if (name == QLatin1String("activate_window")) return activateWindow(arguments);
    if (name == QLatin1String("move_window")) return moveWindow(arguments);
    if (name == QLatin1String("click")) return click(arguments);
    if (name == QLatin1String("scroll")) return scroll(arguments);
    if (name == QLatin1String("drag")) return drag(arguments);
    if (name == QLatin1String("type_text")) return typeText(arguments);
    if (name == QLatin1String("key")) return key(arguments);
    throw ComputerError(QStringLiteral("Outil inconnu : ") + name);
}

} // namespace deskhand
