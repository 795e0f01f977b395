/*
 * Keeps the OpenRouter settings of this machine: the API key, the service address, the models the
 * user enabled and the families they are grouped into. The key is checked on its way into its file
 * and decoded on its way out, with failures thrown as OpenRouterError. Model choices pass through
 * unique() both when stored and when read, and fall back to the featured models when nothing
 * usable is left. visible() then applies those choices to a catalogue given by the caller.
 */
#include "runtime/openrouter/OpenRouterSupport.h"

#include "platform/Graphemes.h"
#include "platform/UserDefaults.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>

// m_what is built from errorDescription(), which reads m_kind. That works because m_kind is
// declared first and so initialised first; swapping the two members would read it before it has a
// value.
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

void save(const QString& key)
{
    const QString trimmed = key.trimmed();
    // Tested on the trimmed text, so a line break pasted along with the key does not count. The
    // prefix takes 6 characters and at least 16 are needed, so 10 or more must follow it.
    if (!trimmed.startsWith(QLatin1String(keyPrefix)) || Graphemes(trimmed).count() <= 15)
        throw OpenRouterError(OpenRouterError::Kind::invalidKey);
    file().save(trimmed.toUtf8());
}

QString load()
{
    const std::optional<QByteArray> stored = file().load();
    if (!stored) throw OpenRouterError(OpenRouterError::Kind::missingKey);
    // Stateless makes a sequence cut off at the end of the file an error; otherwise the decoder
    // would hold it back for a next call and hasError() would stay false.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type has to be written out: decode() returns a proxy that does its work on conversion to
    // QString, and with `auto` hasError() would be asked before any byte was decoded.
    const QString key = decoder.decode(*stored);
    if (decoder.hasError()) throw OpenRouterError(OpenRouterError::Kind::unavailable);
    return key;
}
} // namespace OpenRouterCredentialStore

namespace OpenRouterSupport {
QUrl baseURL()
{
    // Read anew on each call. A variable set to an empty text counts as not set.
    const QString configured = qEnvironmentVariable("ZUDEV_OPENROUTER_BASE_URL");
    return QUrl(configured.isEmpty() ? QStringLiteral("https://openrouter.ai/api/v1") : configured);
}

QUrl endpoint(const QStringList& segments)
{
    QUrl url = baseURL();
    // Trailing slashes go first, so that a base path of "/api/v1/" with the segment "models" gives
    // "/api/v1/models" and not a double slash.
    QString path = url.path();
    while (path.endsWith(u'/')) path.chop(1);
    for (const QString& segment : segments) path += u'/' + segment;
    url.setPath(path);
    return url;
}

const QList<ModelOption>& featuredModels()
{
    // OpenRouterRuntime.cpp repeats both ids, the first as its fallback model and the second as
    // the one refusing images, so a change here has to be made there too.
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
        // For example "b", "", "a", "b" becomes "b", "a".
        if (id.isEmpty() || seen.contains(id)) continue;
        seen.insert(id);
        result.append(id);
    }
    return result;
}

QStringList enabledIDs(const UserDefaults& defaults)
{
    const QStringList stored = unique(defaults.stringList(QLatin1String(enabledIDsKey)));
    // Tested after unique(), so a stored list of nothing but empty ids also falls back to the
    // featured models.
    if (!stored.isEmpty()) return stored;
    QStringList featured;
    for (const ModelOption& model : OpenRouterSupport::featuredModels()) featured.append(model.id);
    return featured;
}

QList<ModelOption> visible(const QList<ModelOption>& options, const UserDefaults& defaults)
{
    // insert() replaces, so walking backwards leaves each id's first occurrence.
    QHash<QString, qsizetype> firstIndex;
    for (qsizetype i = options.size() - 1; i >= 0; --i) firstIndex.insert(options[i].id, i);
    const QStringList enabled = enabledIDs(defaults);
    QList<ModelOption> shown;
    for (const QString& id : enabled) {
        const auto found = firstIndex.constFind(id);
        if (found == firstIndex.constEnd()) continue;
        shown.append(options[*found]);
        // Overwrites the flag the option came with. With x and y enabled and only y in `options`,
        // y is shown but is not the default, since it is compared with x.
        shown.last().isDefault = id == enabled.first();
    }
    return shown;
}

void store(const QStringList& ids, UserDefaults& defaults)
{
    // Storing an empty list does not switch every model off: enabledIDs() then answers with the
    // featured ones.
    defaults.set(QLatin1String(enabledIDsKey), unique(ids));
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
    // The search goes through all(), so a family left out there could not be found from its label.
    // The match is exact, including case.
    for (const OpenRouterFamily family : all())
        if (rawText(family) == text) return family;
    return std::nullopt;
}

OpenRouterFamily category(const QString& modelID)
{
    const QString id = modelID.toLower();
    // The order decides when several rules fit: "deepseek/kimi-mix" is deepseek, as its prefix is
    // tested before the search for "kimi".
    if (id.startsWith(QLatin1String("deepseek/"))) return OpenRouterFamily::deepseek;
    if (id.startsWith(QLatin1String("google/gemini-"))) return OpenRouterFamily::gemini;
    if (id.contains(QLatin1String("kimi")) || id.startsWith(QLatin1String("moonshotai/"))) return OpenRouterFamily::kimi;
    return OpenRouterFamily::other;
}
} // namespace OpenRouterFamilies
