/*
 * Runs a Python HTTP server for a test and points the application at it through an environment
 * variable. Commands go to the server as JSON posted to `/_control`; what it received comes back
 * through a log file, one JSON object per line, parsed afresh by each requests() call. The static
 * functions build answers to pass to script().
 */
#include "support/LoopbackOpenRouter.h"

#include "runtime/process/BlockingHttp.h"
#include "support/Sandbox.h"

#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

// Read before the body overwrites the variable, for the destructor to put back.
LoopbackOpenRouter::LoopbackOpenRouter() : m_previousBaseURL(qgetenv("ZUDEV_OPENROUTER_BASE_URL"))
{
    const QString answers = Sandbox::root() + QStringLiteral("/fake-openrouter/answers.json");
    m_log = Sandbox::root() + QStringLiteral("/fake-openrouter/requests.jsonl");
    Sandbox::writeFile(answers, "{}");
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(ZUDEV_SOURCE_DIR "/tests/scripts/fake_openrouter_api.py"), answers, m_log});
    m_process.waitForReadyRead(20000);
    // The server's first output line is its address; the newline must go because paths are
    // appended to it.
    m_baseURL = QString::fromUtf8(m_process.readLine()).trimmed();
    // ASSERT cannot be used in a constructor, so a server that gave no address fails the test
    // while construction goes on.
    EXPECT_TRUE(m_baseURL.startsWith(QLatin1String("http://127.0.0.1:"))) << qPrintable(m_baseURL);
    qputenv("ZUDEV_OPENROUTER_BASE_URL", m_baseURL.toUtf8());
}

LoopbackOpenRouter::~LoopbackOpenRouter()
{
    qputenv("ZUDEV_OPENROUTER_BASE_URL", m_previousBaseURL);
    m_process.kill();
    m_process.waitForFinished(5000);
}

void LoopbackOpenRouter::control(const QJsonObject& message)
{
    HttpRequest request;
    request.verb = "POST";
    request.url = QUrl(m_baseURL + QStringLiteral("/_control"));
    request.body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    request.headers.emplaceBack("Content-Type", "application/json");
    EXPECT_EQ(sendBlocking(request).status, 200);
}

void LoopbackOpenRouter::script(const QString& route, const QJsonArray& answers)
{
    control({{QStringLiteral("routes"), QJsonObject{{route, answers}}}});
}

void LoopbackOpenRouter::setCatalogue(const QJsonArray& entries)
{
    control({{QStringLiteral("catalogue"), entries}});
}

void LoopbackOpenRouter::setImageCatalogue(const QJsonArray& entries)
{
    control({{QStringLiteral("image_catalogue"), entries}});
}

QList<QJsonObject> LoopbackOpenRouter::requests() const
{
    QList<QJsonObject> result;
    if (!QFile::exists(m_log)) return result;
    // The newline after the last entry leaves an empty piece, skipped here.
    for (const QByteArray& line : Sandbox::readFile(m_log).split('\n'))
        if (!line.isEmpty()) result.append(QJsonDocument::fromJson(line).object());
    return result;
}

// The prefix is taken after "/api/v1/": "images" matches both "/api/v1/images" and
// "/api/v1/images/models".
QList<QJsonObject> LoopbackOpenRouter::requests(const QString& method, const QString& pathPrefix) const
{
    QList<QJsonObject> result;
    for (const QJsonObject& request : requests())
        if (request.value("method").toString() == method
            && request.value("path").toString().startsWith(QStringLiteral("/api/v1/") + pathPrefix))
            result.append(request);
    return result;
}

// A null `body` counts as none given and becomes an error object with the message "refused".
QJsonObject LoopbackOpenRouter::status(int code, const QJsonValue& body)
{
    return {{"kind", "status"},
            {"code", code},
            {"body", body.isUndefined() || body.isNull() ? QJsonValue(QJsonObject{{"error", QJsonObject{{"message", "refused"}}}})
                                                         : body}};
}

QJsonObject LoopbackOpenRouter::image(const QString& format, std::optional<double> cost, double delay)
{
    QJsonObject answer{{"kind", "image"}, {"format", format}, {"delay", delay}};
    // Without a cost the key is left out, which differs from a cost of 0.
    if (cost) answer.insert("cost", *cost);
    return answer;
}
