#include "model/ZudevError.h"

ZudevError::ZudevError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload))
{
    m_what = errorDescription().toUtf8();
}

QString ZudevError::errorDescription() const
{
    switch (m_kind) {
    case Kind::missingExecutable: return QStringLiteral("Exécutable introuvable : ") + m_payload;
    case Kind::processFailed:
    case Kind::protocolError: return m_payload;
    case Kind::invalidHost: return QStringLiteral("Alias SSH invalide.");
    }
    return m_payload;
}
