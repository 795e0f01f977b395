/*
 * Builds the application's errors and their French messages. Each factory picks a kind and a
 * payload, and errorDescription turns them into the text shown. The store errors are processFailed
 * errors with a fixed text, so their kind alone does not tell them apart from other failed
 * processes.
 */
#include "model/ZudevError.h"

#include <cerrno>

namespace {
// Shared by errorDescription and describesMissingExecutable, which recognises the error from its
// text alone; a change of wording in only one of them would break that.
const QString missingExecutablePrefix = QStringLiteral("Exécutable introuvable : ");
}

ZudevError::ZudevError(Kind kind, QString payload, QStringList searched)
    : m_kind(kind), m_payload(std::move(payload)), m_searched(std::move(searched))
{
    // Comes last because errorDescription reads the kind, the payload and the searched folders.
    // The UTF-8 bytes are kept in a member, so they live as long as the error.
    m_what = errorDescription().toUtf8();
}

ZudevError ZudevError::missingExecutable(const QString& name, const QStringList& searched)
{
    return {Kind::missingExecutable, name, searched};
}

bool ZudevError::describesMissingExecutable(const QString& text) { return text.startsWith(missingExecutablePrefix); }

QString ZudevError::errorDescription() const
{
    switch (m_kind) {
    case Kind::missingExecutable:
        // The folders say where to put it so that the next turn finds it.
        if (m_searched.isEmpty()) return missingExecutablePrefix + m_payload;
        return missingExecutablePrefix + m_payload + QStringLiteral(" (cherché dans ") + m_searched.join(u", ") + u')';
    case Kind::processFailed:
    case Kind::protocolError: return m_payload;
    // The payload is left out of this message.
    case Kind::invalidHost: return QStringLiteral("Alias SSH invalide.");
    }
    return m_payload;
}

ZudevError ZudevError::storeFull()
{
    return processFailed(QStringLiteral(
        "Le disque est plein : la réponse ou la modification en cours n’a pas pu être enregistrée. Libère de "
        "l’espace disque, puis quitte et rouvre Zudev : un tour interrompu reprend au démarrage."));
}

ZudevError ZudevError::storeUnwritable()
{
    return processFailed(QStringLiteral(
        "Le disque a refusé une lecture ou une écriture : la réponse ou la modification en cours n’a peut-être pas "
        "été enregistrée. Vérifie le disque et son espace libre, puis quitte et rouvre Zudev."));
}

ZudevError ZudevError::storeFromNewerVersion()
{
    return processFailed(QStringLiteral(
        "La base locale a été enregistrée par une version plus récente de Zudev : cette version ne peut pas "
        "l’ouvrir sans risquer de l’abîmer, et n’y a rien changé. Ouvre Zudev dans sa version la plus récente."));
}

// Any other errno gives nullopt and leaves the wording to the caller, as TurnTextFile's `fail`
// does with strerror.
std::optional<ZudevError> ZudevError::storeFailure(int systemError)
{
    // A file-size limit (ulimit -f) leaves the store just as unable to grow as a full disk.
    if (systemError == ENOSPC || systemError == EDQUOT || systemError == EFBIG) return storeFull();
    return std::nullopt;
}

QString missingFolderText(const QString& folder) { return QStringLiteral("Dossier introuvable : ") + folder; }
