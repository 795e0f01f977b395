/*
 * Supplies what the OpenRouter services share: French error texts, the stored API key, the list of
 * models to show and the grouping of model ids into families. The model list is built in steps:
 * stored ids are cleaned of blanks and repeats, replaced by the featured ids if none remain, then
 * matched against the options the caller passes in. Apart from the fixed featured list, nothing is
 * cached, so each call reads the key file or preferences again.
 */
#include "runtime/OpenRouterSupport.h"

#include "platform/UserDefaults.h"

#include <QSet>
#include <QStringDecoder>

// m_what is built by errorDescription(), which reads m_kind, so m_kind must stay declared before
// m_what in the class.
OpenRouterError::OpenRouterError(Kind kind) : m_kind(kind), m_what(errorDescription().toUtf8()) {}

QString OpenRouterError::errorDescription() const
{
    switch (m_kind) {
    case Kind::missingKey: return QStringLiteral("Ajoute une clé API dans Paramètres → OpenRouter.");
    case Kind::invalidKey: return QStringLiteral("La clé OpenRouter a été refusée. Vérifie-la dans Paramètres → OpenRouter.");
    case Kind::unavailable: return QStringLiteral("OpenRouter est temporairement indisponible. Réessaie.");
    case Kind::invalidResponse: return QStringLiteral("Réponse OpenRouter illisible.");
    }
    return {};
}

namespace OpenRouterCredentialStore {
PrivateCredentialFile file()
{
    return {PrivateCredentialFile::credentialsDirectory() + QStringLiteral("/openrouter.key")};
}

QString load()
{
    const std::optional<QByteArray> stored = file().load();
    if (!stored) throw OpenRouterError(OpenRouterError::Kind::missingKey);
    // Stateless makes a UTF-8 sequence cut off at the end of the file count as an error instead of
    // being held for a later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on the conversion to QString; with auto here, hasError() would be asked
    // before any byte was decoded.
    const QString key = decoder.decode(*stored);
    if (decoder.hasError()) throw OpenRouterError(OpenRouterError::Kind::unavailable);
    return key;
}
} // namespace OpenRouterCredentialStore

namespace OpenRouterSupport {
const QList<ModelOption>& featuredModels()
{
    static const QList<ModelOption> models{
        {QStringLiteral("deepseek/deepseek-v4.1-flash-1017"), QStringLiteral("DeepSeek V4.1 Flash 1017"), true, {}, std::nullopt},
        {QStringLiteral("deepseek/deepseek-v4-pro-0813"), QStringLiteral("DeepSeek V4 Pro 0813"), false, {}, std::nullopt},
    };
    return models;
}
} // namespace OpenRouterSupport

namespace OpenRouterModelPreferences {
QStringList unique(const QStringList& ids)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString& id : ids) {
        if (id.isEmpty() || seen.contains(id)) continue;
        seen.insert(id);
        result.append(id);
    }
    return result;
}

QStringList enabledIDs(const UserDefaults& defaults)
{
    // Cleaning comes before the emptiness test, so a stored list holding only empty ids also falls
    // back to the featured models.
    const QStringList stored = unique(defaults.stringList(QLatin1String(enabledIDsKey)));
    if (!stored.isEmpty()) return stored;
    QStringList featured;
    for (const ModelOption& model : OpenRouterSupport::featuredModels()) featured.append(model.id);
    return featured;
}

QList<ModelOption> visible(const QList<ModelOption>& options, const UserDefaults& defaults)
{
    QList<ModelOption> shown;
    for (const QString& id : enabledIDs(defaults)) {
        const auto option =
            std::find_if(options.begin(), options.end(), [&](const ModelOption& candidate) { return candidate.id == id; });
        if (option == options.end()) continue;
        shown.append(*option);
        // Overwrites the flag copied from the option. The default is the first id actually found:
        // with a, b, c enabled and only c, b in options, the result is b (default), then c.
        shown.last().isDefault = shown.size() == 1;
    }
    return shown;
}
} // namespace OpenRouterModelPreferences

namespace OpenRouterFamilies {
QList<OpenRouterFamily> all()
{
    return {OpenRouterFamily::deepseek, OpenRouterFamily::gemini, OpenRouterFamily::kimi, OpenRouterFamily::other};
}

QString rawText(OpenRouterFamily family)
{
    switch (family) {
    case OpenRouterFamily::deepseek:
        return QStringLiteral("DeepSeek");
    case OpenRouterFamily::gemini:
        return QStringLiteral("Gemini");
    case OpenRouterFamily::kimi:
        return QStringLiteral("Kimi");
    case OpenRouterFamily::other:
        break;
    }
    return QStringLiteral("Autres");
}

std::optional<OpenRouterFamily> fromRawText(const QString& text)
{
    // The match is exact and case-sensitive: "Autres" gives other, while an unknown label gives
    // nullopt rather than other.
    for (const OpenRouterFamily family : all())
        if (rawText(family) == text) return family;
    return std::nullopt;
}

OpenRouterFamily category(const QString& modelID)
{
    const QString id = modelID.toLower();
    // The tests run in order, so a "deepseek/" id containing "kimi" stays in deepseek.
    if (id.startsWith(QLatin1String("deepseek/"))) return OpenRouterFamily::deepseek;
    if (id.startsWith(QLatin1String("google/gemini-"))) return OpenRouterFamily::gemini;
    if (id.contains(QLatin1String("kimi")) || id.startsWith(QLatin1String("moonshotai/"))) return OpenRouterFamily::kimi;
    return OpenRouterFamily::other;
}
} // namespace OpenRouterFamilies
