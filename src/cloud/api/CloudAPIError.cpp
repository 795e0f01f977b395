/*
 * Turns failures of cloud requests into French sentences for the user. CloudAPIError covers the
 * refusals and replies the client recognises, CloudTransportError the network's own failures; each
 * builds its sentence once, in its constructor, and keeps the bytes for what(). parseRetryAfter()
 * supplies the delay that a rateLimited error may carry. cloudErrorDescription() is the common way
 * out: it takes a captured exception and picks the text by type.
 */
#include "cloud/api/CloudAPIError.h"

#include "cloud/api/CloudJSON.h"
#include "model/ZudevError.h"
#include "platform/Numbers.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

// errorDescription() reads the kind, the delay and the status, so m_what must stay the last member
// declared in the class. Members are initialised in declaration order, and an earlier m_what would
// be built from unset values.
CloudAPIError::CloudAPIError(Kind kind, std::optional<double> retryAfter, int statusCode)
    : m_kind(kind), m_retryAfter(retryAfter), m_statusCode(statusCode), m_what(errorDescription().toUtf8())
{
}

QString CloudAPIError::errorDescription() const
{
    switch (m_kind) {
    // A fraction is rounded up so that the user never retries too early: 1.2 shows "2 s". A
    // missing, zero or negative delay falls through to the sentence without a number.
    case Kind::rateLimited:
        // The delay is the server's: one past what a count of seconds can hold shows no number.
        if (const std::optional<qint64> seconds = m_retryAfter ? wholeNumber(std::ceil(*m_retryAfter)) : std::nullopt;
            seconds && *seconds > 0)
            return QStringLiteral("Le serveur Zudev reçoit trop de requêtes. Réessayez dans %1 s.").arg(*seconds);
        return QStringLiteral("Le serveur Zudev reçoit trop de requêtes. Réessayez dans un instant.");
    case Kind::server:
        return QStringLiteral("Le serveur Zudev a répondu par une erreur (HTTP %1).").arg(m_statusCode);
    case Kind::insecureEndpoint:
        return QStringLiteral("Adresse du serveur refusée : utilisez https://, ou http:// vers cette machine "
                              "uniquement (localhost, 127.0.0.1 ou ::1), sans identifiants, requête ni fragment.");
    case Kind::notAuthenticated:
        return QStringLiteral("Connectez-vous au cloud Zudev pour continuer.");
    case Kind::expiredSession:
        return QStringLiteral("Votre session Zudev a expiré. Reconnectez-vous.");
    case Kind::unauthorized:
        return QStringLiteral("Le serveur Zudev a refusé la session. Reconnectez-vous.");
    case Kind::conflict:
        return QStringLiteral("Le serveur Zudev a une version plus récente. Réessayez.");
    case Kind::invalidResponse:
        return QStringLiteral("Requête ou réponse du serveur Zudev invalide.");
    case Kind::responseTooLarge:
        return QStringLiteral("Données trop volumineuses pour le cloud Zudev.");
    }
    // The switch has no default, which lets the compiler warn when a new Kind lacks a text. This
    // line only serves a value outside the enum.
    return QString();
}

bool operator==(const CloudAPIError& a, const CloudAPIError& b)
{
    if (a.m_kind != b.m_kind || a.m_statusCode != b.m_statusCode) return false;
    // Comparing presence first makes the dereferences below sound: past this line, either both
    // delays exist or neither does, and two missing delays are equal.
    if (a.m_retryAfter.has_value() != b.m_retryAfter.has_value()) return false;
    return !a.m_retryAfter || *a.m_retryAfter == *b.m_retryAfter;
}

std::optional<double> CloudAPIError::parseRetryAfter(const QByteArray& header)
{
    // Only decimal digits: "nan" and "inf", which a general float reader accepts, are no delay.
    static const QRegularExpression number(QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    // Latin-1 maps each byte to one character, so the conversion cannot fail; bytes outside ASCII
    // simply do not match the pattern.
    const QString text = QString::fromLatin1(header);
    if (!number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    // The C locale always reads "." as the decimal point, whatever the user's system language.
    const double value = QLocale::c().toDouble(text, &ok);
    // The pattern bounds the form, not the size: "1e999" matches it but overflows a double, and is
    // dropped here.
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// As in CloudAPIError, m_what comes last because its text depends on the two members before it.
CloudTransportError::CloudTransportError(QNetworkReply::NetworkError code, bool timedOut)
    : m_code(code), m_timedOut(timedOut), m_what(errorDescription().toUtf8())
{
}

QString CloudTransportError::errorDescription() const
{
    // Tested before the switch because aborting a reply leaves OperationCanceledError, which would
    // otherwise be reported as a cancelled request rather than a time-out.
    if (m_timedOut || m_code == QNetworkReply::TimeoutError)
        return QStringLiteral("Le serveur Zudev n’a pas répondu à temps.");
    switch (m_code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return QStringLiteral("Impossible de joindre le serveur Zudev.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("La connexion sécurisée au serveur Zudev a échoué.");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("La requête au serveur Zudev a été annulée.");
    default:
        return QStringLiteral("La connexion au serveur Zudev a été interrompue.");
    }
}

// Rethrowing is the way to learn the type behind an exception_ptr; each catch clause then asks
// that type for its own text. The pointer must hold an exception, as std::rethrow_exception
// requires. Types not listed fall to the general sentence at the end.
QString cloudErrorDescription(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CloudAPIError& failure) {
        return failure.errorDescription();
    } catch (const CloudTransportError& failure) {
        return failure.errorDescription();
    } catch (const CloudJSONError& failure) {
        return failure.errorDescription();
    } catch (const ZudevError& failure) {
        return failure.errorDescription();
    } catch (...) {
    }
    return QStringLiteral("Échec de la requête au serveur Zudev.");
}
