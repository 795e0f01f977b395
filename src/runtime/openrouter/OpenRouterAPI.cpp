/*
 * Reads the OpenRouter model catalogue page by page and checks keys, over blocking HTTP. A page
 * goes from raw JSON to typed entries, and is refused whole if one entry is malformed. Once the
 * pages are gathered, the entries are narrowed to models that take tools, then merged behind the
 * featured ones with duplicate ids dropped. Failures of the replies surface as OpenRouterError, so
 * a caller gets a full result or an exception, not a partial list.
 */
#include "runtime/openrouter/OpenRouterSupport.h"
#include "runtime/process/BlockingHttp.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrlQuery>

namespace {
// Timeout and body cap are defaults for both calls; validate() lowers the cap afterwards.
HttpRequest openRouterGet(const QUrl& url, const QString& key)
{
    HttpRequest request;
    request.url = url;
    // The key goes as stored: a key the service refuses must be refused by the service.
    request.headers.emplaceBack("Authorization", "Bearer " + key.toUtf8());
    request.timeoutMs = OpenRouterAPI::timeoutMs;
    request.maximumBody = OpenRouterAPI::maximumBody;
    return request;
}

// Absent and null both read as none; any other type than a list of strings is no catalogue.
bool optionalStringList(const QJsonObject& object, const QString& key, std::optional<QStringList>& out)
{
    // On absence `out` is left as the caller set it, so "not stated" (nullopt) stays distinct from
    // a stated empty list. It is also left alone on failure, as the list is assigned once all
    // items have passed.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isArray()) return false;
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString()) return false;
        list.append(item.toString());
    }
    out = list;
    return true;
}

// An id and a name, both strings, are required. The architecture and the parameters may be
// missing, but a wrong type in either refuses the entry, and with it the page.
std::optional<OpenRouterCatalogEntry> decodeEntry(const QJsonValue& value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue name = object.value(QLatin1String("name"));
    if (!id.isString() || !name.isString()) return std::nullopt;
    OpenRouterCatalogEntry entry{id.toString(), name.toString(), std::nullopt, std::nullopt};
    const QJsonValue architecture = object.value(QLatin1String("architecture"));
    if (architecture.isObject()) {
        OpenRouterCatalogEntry::Architecture decoded;
        if (!optionalStringList(architecture.toObject(), QStringLiteral("input_modalities"), decoded.inputModalities))
            return std::nullopt;
        entry.architecture = decoded;
    } else if (!architecture.isUndefined() && !architecture.isNull()) {
        return std::nullopt;
    }
    if (!optionalStringList(object, QStringLiteral("supported_parameters"), entry.supportedParameters))
        return std::nullopt;
    return entry;
}
} // namespace

namespace OpenRouterAPI {
std::optional<QList<OpenRouterCatalogEntry>> decodeCatalogPage(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonValue data = document.object().value(QLatin1String("data"));
    // An empty array is valid and gives an empty list, which models() takes as the end of the
    // catalogue; nullopt is kept for a malformed body.
    if (!data.isArray()) return std::nullopt;
    const QJsonArray items = data.toArray();
    QList<OpenRouterCatalogEntry> entries;
    entries.reserve(items.size());
    for (const QJsonValue& item : items) {
        std::optional<OpenRouterCatalogEntry> entry = decodeEntry(item);
        if (!entry) return std::nullopt;
        entries.append(std::move(*entry));
    }
    return entries;
}

// Keeps the order of the entries. An entry that states no parameters at all is left out, as its
// tool support is unknown. One that lists "reasoning" gets the three efforts, the others an empty
// list.
QList<ModelOption> toolOptions(const QList<OpenRouterCatalogEntry>& entries)
{
    static const QStringList efforts{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};
    QList<ModelOption> options;
    options.reserve(entries.size());
    for (const OpenRouterCatalogEntry& entry : entries) {
        // The server filters by tools too; what it sends back is checked again.
        if (!entry.supportedParameters || !entry.supportedParameters->contains(QLatin1String("tools"))) continue;
        const bool reasons = entry.supportedParameters->contains(QLatin1String("reasoning"));
        options.append(ModelOption{entry.id, entry.name, false, reasons ? efforts : QStringList(), std::nullopt});
    }
    return options;
}

// Puts the featured models first, in their own order, then the rest of the catalogue in its order.
// A featured model found in the catalogue takes its name and reasoning efforts from there but
// keeps its own default flag; one not found is added as it stands.
QList<ModelOption> featuredMerge(const QList<ModelOption>& catalogue)
{
    QHash<QString, qsizetype> firstIndex;
    // Walks backwards because insert() replaces an earlier value, leaving the lowest index for a
    // repeated id. For ids a, b, a, the entry for a is first 2, then 0.
    for (qsizetype i = catalogue.size() - 1; i >= 0; --i) firstIndex.insert(catalogue[i].id, i);
    QList<ModelOption> combined;
    combined.reserve(catalogue.size() + OpenRouterSupport::featuredModels().size());
    for (const ModelOption& featured : OpenRouterSupport::featuredModels()) {
        const auto found = firstIndex.constFind(featured.id);
        if (found == firstIndex.constEnd()) {
            combined.append(featured);
            continue;
        }
        const ModelOption& listed = catalogue[*found];
        combined.append(ModelOption{featured.id, listed.name, featured.isDefault, listed.supportedReasoningEfforts,
                                    listed.defaultReasoningEffort});
    }
    // Featured ids now occur twice if the catalogue has them; the pass below keeps the first
    // occurrence, which is the featured one.
    combined.append(catalogue);
    QList<ModelOption> result;
    result.reserve(combined.size());
    QSet<QString> kept;
    for (ModelOption& option : combined) {
        if (kept.contains(option.id)) continue;
        // The id is recorded before the option is moved from, since the move may empty it.
        kept.insert(option.id);
        result.append(std::move(option));
    }
    return result;
}

QList<ModelOption> models(const QString& key, std::stop_token cancel)
{
    QList<OpenRouterCatalogEntry> entries;
    // Page 0 starts at offset 0, page 1 at pageSize, and so on. The cap on pages bounds the loop
    // even if the service keeps sending full ones.
    for (int page = 0; page < maximumPages; ++page) {
        QUrl url = OpenRouterSupport::endpoint({QStringLiteral("models")});
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("supported_parameters"), QStringLiteral("tools"));
        query.addQueryItem(QStringLiteral("input_modalities"), QStringLiteral("text"));
        query.addQueryItem(QStringLiteral("output_modalities"), QStringLiteral("text"));
        query.addQueryItem(QStringLiteral("sort"), QStringLiteral("top-week"));
        query.addQueryItem(QStringLiteral("limit"), QString::number(pageSize));
        query.addQueryItem(QStringLiteral("offset"), QString::number(page * pageSize));
        url.setQuery(query);

        const HttpReply reply = sendBlocking(openRouterGet(url, key), cancel);
        // The size is judged before the status: an oversized refusal is no answer to trust.
        if (reply.status == 0 || reply.bodyTooLarge) throw OpenRouterError(OpenRouterError::Kind::invalidResponse);
        if (reply.status == 401 || reply.status == 403) throw OpenRouterError(OpenRouterError::Kind::invalidKey);
        if (reply.status != 200) throw OpenRouterError(OpenRouterError::Kind::invalidResponse);
        std::optional<QList<OpenRouterCatalogEntry>> decoded = decodeCatalogPage(reply.body);
        if (!decoded) throw OpenRouterError(OpenRouterError::Kind::invalidResponse);
        // Measured before the move below empties the list. A page shorter than pageSize is the
        // last; when the total is an exact multiple, one more request returns an empty page and
        // ends the loop.
        const bool full = decoded->size() >= pageSize;
        entries.append(std::move(*decoded));
        if (!full) break;
    }
    // Merging after the last page also drops a model that appeared on two pages, as when the
    // ranking shifts between requests.
    return featuredMerge(toolOptions(entries));
}

// Returning normally means the key was accepted. Only the status is judged: 401 and 403 mean a
// refused key, while other statuses such as 429 or 500 give `unavailable`, so that a service
// problem is not shown as a bad key.
void validate(const QString& key, std::stop_token cancel)
{
    HttpRequest request = openRouterGet(OpenRouterSupport::endpoint({QStringLiteral("key")}), key);
    // The body says nothing here; a small cap keeps a large one from being held.
    request.maximumBody = 65536;
    const HttpReply reply = sendBlocking(request, cancel);
    if (reply.status == 0) throw OpenRouterError(OpenRouterError::Kind::invalidResponse);
    if (reply.status == 200) return;
    if (reply.status == 401 || reply.status == 403) throw OpenRouterError(OpenRouterError::Kind::invalidKey);
    throw OpenRouterError(OpenRouterError::Kind::unavailable);
}
} // namespace OpenRouterAPI
