#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <gtest/gtest.h>

// The loopback cloud server of tests/fixtures/cloud, one per test: its own port and state, so
// tests running side by side never share accounts, scripted replies or the request log. The
// server goes when the object goes (or when the test process dies: it ends with its input).
class CloudServer {
public:
    CloudServer();
    ~CloudServer();

    // Fatal failure of the current test when python3 or the server cannot start.
    void start();
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by `path`.
    QUrl baseURL(const QString& path = QString()) const;

    // The next /v1 requests get these answers (see the server's notes for the fields).
    void script(const QJsonArray& replies);
    void script(const QJsonObject& reply) { script(QJsonArray{reply}); }
    void configure(const QJsonObject& settings);
    // Every /v1 request so far: method, path (with query), headers (lower-case names), body.
    QJsonArray requests();
    // The clientEventIds of every event posted from the `from`th request on, in order (batches and
    // single appends alike), so a test sees an event sent twice.
    QStringList postedEventIDs(qsizetype from);
    QJsonArray scriptedReplies();
    QJsonObject lastRequest();
    QByteArray lastBody();
    void corrupt(const QString& chatID, const QString& attachmentID);
    // The chat's stored events, and how many copies of each clientEventId it holds.
    QJsonArray storedEvents(const QString& chatID);
    QJsonObject eventCounts(const QString& chatID);
    // Another device appends `events` just before the next request whose path ends with `match`.
    void interleave(const QString& match, const QString& chatID, const QJsonArray& events);
    // The next request whose path ends with `match` waits (after its store with `after`) until
    // release(); held() counts the requests waiting now. `skip` matching requests go through
    // first; an empty `method` matches any.
    void hold(const QString& match, bool after, int skip = 0, const QString& method = QString());
    // The same, the request waiting once `received` bytes of its body have come. A client that
    // goes away meanwhile leaves a body shorter than it said, which the server refuses (400).
    void holdInBody(const QString& match, qint64 received, const QString& method);
    void release();
    int held();
    // The feed's last `count` entries appended again; the next feed page read from the start.
    void repeatFeed(int count);
    void rewindFeed();
    // The chat is gone (404) and the feed says "deleted".
    void deleteChat(const QString& chatID);

private:
    QJsonObject control(const QByteArray& method, const QString& name, const QJsonObject& body);

    QProcess m_process;
    quint16 m_port = 0;
};
