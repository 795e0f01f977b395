/*
 * Runs the Python test server as a child process and steers it over HTTP. `start` has to come
 * first, because it reads the port the script prints, and both `baseURL` and the control requests
 * use that port. The methods that script, inspect or hold the server all end up in `control`,
 * which opens a new blocking connection for each exchange. The request log and the stored events
 * live in the server, so every question fetches them again.
 */
#include "support/CloudServer.h"

#include <QJsonDocument>
#include <QTcpSocket>

using namespace Qt::Literals::StringLiterals;

CloudServer::CloudServer() = default;

// Closing the child's standard input comes first and leaves it two seconds to end by itself. After
// a kill the second wait lets the process finish before the QProcess member is destroyed.
CloudServer::~CloudServer()
{
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

// The ASSERT macros return from this function only, which is why it returns nothing; the caller
// goes on after a failure unless it checks for one.
void CloudServer::start()
{
    m_process.setProgram(QStringLiteral("python3"));
    m_process.setArguments({QStringLiteral(ZUDEV_SOURCE_DIR "/tests/fixtures/cloud/cloud-server.py")});
    // Errors of the script go straight to the test's own output, and standard output is left for
    // the port line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    ASSERT_TRUE(m_process.waitForStarted(5000)) << "python3 ne démarre pas";
    // Data can arrive before the line is complete, so the wait is repeated until a whole line can
    // be read.
    while (!m_process.canReadLine()) {
        ASSERT_TRUE(m_process.waitForReadyRead(60000)) << "le serveur cloud de test ne répond pas";
    }
    const QByteArray line = m_process.readLine().trimmed();
    ASSERT_TRUE(line.startsWith("port ")) << line.constData();
    // "port 8123" gives 8123. Text that is not a number, or one above 65535, converts to 0 and is
    // caught by the next check.
    m_port = line.mid(5).toUShort();
    ASSERT_NE(m_port, 0);
}

QUrl CloudServer::baseURL(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port) + path);
}

// A blocking exchange with the control routes, independent of the client under test.
QJsonObject CloudServer::control(const QByteArray& method, const QString& name, const QJsonObject& body)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    if (!socket.waitForConnected(5000)) {
        ADD_FAILURE() << "serveur cloud injoignable";
        return {};
    }
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // "Connection: close" matters here: the read loop below runs until the server disconnects. The
    // length is counted in bytes, and an empty body is still sent as "{}", so 2.
    socket.write(method + " /_test/" + name.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                 + "Content-Length: " + QByteArray::number(payload.size()) + "\r\n\r\n" + payload);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000)) answer += socket.readAll();
    // Bytes that came in just before the disconnection may still be in the socket's buffer.
    answer += socket.readAll();
    const qsizetype split = answer.indexOf("\r\n\r\n");
    // The body starts after the four bytes of the blank line. An answer without one, or without
    // valid JSON, gives an empty object.
    const QJsonObject result = QJsonDocument::fromJson(split < 0 ? QByteArray() : answer.mid(split + 4)).object();
    // A refusal is recorded as a failure but does not stop the test, and the caller still gets
    // whatever was parsed.
    if (!answer.startsWith("HTTP/1.1 200")) ADD_FAILURE() << "contrôle refusé : " << answer.left(200).constData();
    return result;
}

void CloudServer::script(const QJsonArray& replies)
{
    control("POST", QStringLiteral("script"), QJsonObject{{QStringLiteral("replies"), replies}});
}

void CloudServer::configure(const QJsonObject& settings)
{
    control("POST", QStringLiteral("config"), settings);
}

QJsonArray CloudServer::requests()
{
    return control("GET", QStringLiteral("log"), {}).value(QStringLiteral("requests")).toArray();
}

// `from` is an index into the whole request log, so a test can note the log's size and later read
// only the events posted since.
QStringList CloudServer::postedEventIDs(qsizetype from)
{
    QStringList ids;
    const QJsonArray all = requests();
    for (qsizetype i = from; i < all.size(); ++i) {
        const QJsonObject request = all[i].toObject();
        if (request["method"_L1] != "POST"_L1 || !request["path"_L1].toString().contains("/events"_L1)) continue;
        const QJsonObject body =
            QJsonDocument::fromJson(QByteArray::fromBase64(request["body"_L1].toString().toLatin1())).object();
        // A request carries either a batch under "events" or a single event as the body itself;
        // both end up in one list, in the order posted.
        if (body.contains("events"_L1)) {
            for (const QJsonValue& event : body["events"_L1].toArray())
                ids.append(event.toObject()["clientEventId"_L1].toString());
        } else {
            ids.append(body["clientEventId"_L1].toString());
        }
    }
    return ids;
}

QJsonArray CloudServer::scriptedReplies()
{
    return control("GET", QStringLiteral("log"), {}).value(QStringLiteral("scripted")).toArray();
}

// An empty log gives an empty object, and `lastBody` then returns no bytes.
QJsonObject CloudServer::lastRequest()
{
    const QJsonArray all = requests();
    return all.isEmpty() ? QJsonObject() : all.last().toObject();
}

QByteArray CloudServer::lastBody()
{
    return QByteArray::fromBase64(lastRequest().value(QStringLiteral("body")).toString().toLatin1());
}

void CloudServer::repeatFeed(int count)
{
    control("POST", QStringLiteral("feed"), QJsonObject{{QStringLiteral("repeat"), count}});
}

void CloudServer::rewindFeed()
{
    control("POST", QStringLiteral("feed"), QJsonObject{{QStringLiteral("rewind"), true}});
}

void CloudServer::deleteChat(const QString& chatID)
{
    control("POST", QStringLiteral("delete-chat"), QJsonObject{{QStringLiteral("chatId"), chatID}});
}

void CloudServer::corrupt(const QString& chatID, const QString& attachmentID)
{
    control("POST", QStringLiteral("corrupt"),
            QJsonObject{{QStringLiteral("chatId"), chatID}, {QStringLiteral("attachmentId"), attachmentID}});
}

QJsonArray CloudServer::storedEvents(const QString& chatID)
{
    // The id goes into the request line as it is, where a space or an "&" would change the
    // request, so it is percent-encoded first. The result is plain ASCII, which Latin-1 converts
    // without loss.
    return control("GET", QStringLiteral("events?chat=") + QString::fromLatin1(QUrl::toPercentEncoding(chatID)), {})
        .value(QStringLiteral("events"))
        .toArray();
}

QJsonObject CloudServer::eventCounts(const QString& chatID)
{
    return control("GET", QStringLiteral("events?chat=") + QString::fromLatin1(QUrl::toPercentEncoding(chatID)), {})
        .value(QStringLiteral("counts"))
        .toObject();
}

void CloudServer::interleave(const QString& match, const QString& chatID, const QJsonArray& events)
{
    control("POST", QStringLiteral("interleave"),
            QJsonObject{{QStringLiteral("match"), match}, {QStringLiteral("chatId"), chatID},
                        {QStringLiteral("events"), events}});
}

void CloudServer::hold(const QString& match, bool after, int skip, const QString& method)
{
    QJsonObject request{{QStringLiteral("match"), match}, {QStringLiteral("after"), after},
                        {QStringLiteral("skip"), skip}};
    // The method is left out when empty, so the request then names none; `holdInBody` always sends
    // one.
    if (!method.isEmpty()) request.insert(QStringLiteral("method"), method);
    control("POST", QStringLiteral("hold"), request);
}

void CloudServer::holdInBody(const QString& match, qint64 received, const QString& method)
{
    control("POST", QStringLiteral("hold"),
            QJsonObject{{QStringLiteral("match"), match}, {QStringLiteral("inBody"), received},
                        {QStringLiteral("method"), method}});
}

void CloudServer::release()
{
    control("POST", QStringLiteral("release"), {});
}

int CloudServer::held()
{
    // A missing field reads as 0, so a failed exchange looks like nothing held, apart from the
    // failure that `control` records.
    return control("GET", QStringLiteral("log"), {}).value(QStringLiteral("held")).toInt();
}
