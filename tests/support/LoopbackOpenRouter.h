#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

// The loopback stand-in of the OpenRouter API (tests/scripts/fake_openrouter_api.py), running for
// the life of this object; the application's OpenRouter address points at it meanwhile.
// Answers are built with the script's helpers' shapes: {"kind": "status", "code": 401, "body": {…}},
// {"kind": "raw", …}, {"kind": "oversize", …}, {"kind": "image", "format": "webp", …}, {"kind": "b64", …}.
class LoopbackOpenRouter {
public:
    LoopbackOpenRouter();
    ~LoopbackOpenRouter();

    const QString& baseURL() const { return m_baseURL; }
    // Answers served, one per request, before the route's default ("models", "key",
    // "images/models", "images").
    void script(const QString& route, const QJsonArray& answers);
    // Replaces the text catalogue or the image catalogue.
    void setCatalogue(const QJsonArray& entries);
    void setImageCatalogue(const QJsonArray& entries);
    // Every request received so far: {"method", "path", "headers", "body"}.
    QList<QJsonObject> requests() const;
    QList<QJsonObject> requests(const QString& method, const QString& pathPrefix) const;

    static QJsonObject status(int code, const QJsonValue& body = QJsonValue());
    static QJsonObject image(const QString& format, std::optional<double> cost = std::nullopt, double delay = 0);

private:
    void control(const QJsonObject& message);

    QProcess m_process;
    QString m_log;
    QString m_baseURL;
    QByteArray m_previousBaseURL;
};
