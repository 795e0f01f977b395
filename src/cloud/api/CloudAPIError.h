#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <exception>
#include <optional>

// What the cloud code reacts to when a cloud request fails. The value carries only its case, the
// status of `server` and the delay of `rateLimited`; errorDescription() is the French text the
// views show for it.
class CloudAPIError : public std::exception {
public:
    enum class Kind {
        rateLimited,
        server,
        insecureEndpoint,
        notAuthenticated,
        expiredSession,
        unauthorized,
        conflict,
        invalidResponse,
        responseTooLarge,
    };

    static CloudAPIError rateLimited(std::optional<double> retryAfter) { return {Kind::rateLimited, retryAfter, 0}; }
    static CloudAPIError server(int statusCode) { return {Kind::server, std::nullopt, statusCode}; }
    static CloudAPIError insecureEndpoint() { return CloudAPIError(Kind::insecureEndpoint); }
    static CloudAPIError notAuthenticated() { return CloudAPIError(Kind::notAuthenticated); }
    static CloudAPIError expiredSession() { return CloudAPIError(Kind::expiredSession); }
    static CloudAPIError unauthorized() { return CloudAPIError(Kind::unauthorized); }
    static CloudAPIError conflict() { return CloudAPIError(Kind::conflict); }
    static CloudAPIError invalidResponse() { return CloudAPIError(Kind::invalidResponse); }
    static CloudAPIError responseTooLarge() { return CloudAPIError(Kind::responseTooLarge); }

    Kind kind() const { return m_kind; }
    // The server's delay after a 429, when it gave a finite number.
    std::optional<double> retryAfter() const { return m_retryAfter; }
    // The HTTP status of `server`; 0 for every other case.
    int statusCode() const { return m_statusCode; }

    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

    // Same case and payload; a delay compares as a floating-point number.
    friend bool operator==(const CloudAPIError& a, const CloudAPIError& b);

    // The "Retry-After" header as a delay: the whole text is one finite decimal number
    // (sign, digits, fraction, exponent); anything else, blanks or an HTTP date, gives none.
    static std::optional<double> parseRetryAfter(const QByteArray& header);

private:
    explicit CloudAPIError(Kind kind) : CloudAPIError(kind, std::nullopt, 0) {}
    CloudAPIError(Kind kind, std::optional<double> retryAfter, int statusCode);

    Kind m_kind;
    std::optional<double> m_retryAfter;
    int m_statusCode;
    QByteArray m_what;
};

// The transport's failure, passed on as it came: no connection, a time-out, a broken transfer.
class CloudTransportError : public std::exception {
public:
    // `timedOut` marks the client's own request time-out, whatever error the abort left.
    CloudTransportError(QNetworkReply::NetworkError code, bool timedOut);

    QNetworkReply::NetworkError code() const { return m_code; }
    bool timedOut() const { return m_timedOut; }
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QNetworkReply::NetworkError m_code;
    bool m_timedOut;
    QByteArray m_what;
};

// The French text of any failure of a cloud operation: the client's, the transport's, a JSON
// reply that does not decode, the credential file's; the views show it as it is.
QString cloudErrorDescription(const std::exception_ptr& error);
