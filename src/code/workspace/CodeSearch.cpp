/*
 * Searches a folder's text with git grep, turns the output into rows and keeps recent results by
 * host, folder and query. A request joins the running search of its key or starts one on the
 * thread pool, where the output is also parsed. The rows are then posted to the main thread, which
 * caches them and calls the waiting completions. Entries and flights are touched only there, so
 * they need no lock. Invalidating drops both, so a search still running can no longer fill the
 * cache.
 */
#include "code/workspace/CodeSearch.h"

#include "code/workspace/ProjectCommands.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace {

constexpr double localTimeout = 20;
constexpr double remoteTimeout = 30;

// Blanks and tabs, not line breaks: a carriage return before the line feed stays.
bool isSnippetBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedSnippet(QStringView text)
{
    while (!text.isEmpty() && isSnippetBlank(text.front())) text = text.sliced(1);
    while (!text.isEmpty() && isSnippetBlank(text.back())) text.chop(1);
    return text.toString();
}

QString folderPrefix(const Host& host, const QString& directory)
{
    // The NULs keep the parts from running into each other, and the last one keeps a prefix match
    // on "/src/app" from also taking "/src/app2". With the alias in the key, a host whose alias
    // changes does not get the rows found under the old one.
    return host.id + QChar(0) + host.sshAlias.value_or(QString()) + QChar(0) + directory + QChar(0);
}

qint64 rowsCost(const QList<ChangedFile>& rows)
{
    // An estimate: the UTF-8 bytes of path and snippet plus a flat 128 per row, so a 20-byte path
    // with a 40-byte snippet costs 188.
    qint64 cost = 0;
    for (const ChangedFile& row : rows) cost += utf8ByteCount(row.path) + utf8ByteCount(row.snippet.value_or(QString())) + 128;
    return cost;
}

} // namespace

ShortRunResult searchProjectContents(const Host& host, const QString& directory, const QString& term)
{
    // The status is not 0, so a request reports this text as a failure and caches nothing.
    if (directory == u"/") return {-1, QStringLiteral("Choisis un dossier précis pour rechercher dans son contenu.")};
    // The term goes after -e as a fixed string, so one that begins with "-" is never an option.
    const QString grep = QStringLiteral("-n -z -I -F -e ") + shellQuoted(term) + QStringLiteral(" --");
    // Plain git grep reads tracked files only, so untracked ones are listed and searched with
    // --no-index. Without -r, xargs could run that grep with no path when nothing is untracked,
    // and it would search the whole folder. git grep exits with 1 when nothing matches, which "||
    // true" turns into success. The cut by head can fall inside a record, which
    // parseCodeSearchHits allows for.
    return readProjectScript(host, directory,
        QStringLiteral(" && export LC_ALL=C && if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then { git grep ") + grep
        + QStringLiteral(" || true; git ls-files -z --others --exclude-standard | xargs -0 -r git grep --no-index ") + grep
        + QStringLiteral(" || true; } else git grep --no-index --exclude-standard ") + grep
        + QStringLiteral(" . ':(exclude)node_modules/**' ':(exclude)**/node_modules/**'"
                         " ':(exclude).build/**' ':(exclude)**/.build/**'"
                         " ':(exclude).venv/**' ':(exclude)**/.venv/**'"
                         " ':(exclude)dist/**' ':(exclude)**/dist/**'"
                         " ':(exclude)Pods/**' ':(exclude)**/Pods/**' || true; fi | head -c 250000"),
        localTimeout, remoteTimeout);
}

QList<CodeSearchHit> parseCodeSearchHits(const QString& output)
{
    QList<CodeSearchHit> hits;
    const QStringView text(output);
    qsizetype position = 0;
    while (position < text.size()) {
        const qsizetype pathEnd = text.indexOf(QChar(0), position);
        // Output cut inside a path or a line number lacks a NUL, so that last partial record is
        // dropped and the hits before it are kept.
        if (pathEnd < 0 || pathEnd + 1 >= text.size()) break;
        const qsizetype lineEnd = text.indexOf(QChar(0), pathEnd + 1);
        if (lineEnd < 0) break;
        const std::optional<qint64> line = parseDecimalInteger(text.sliced(pathEnd + 1, lineEnd - pathEnd - 1));
        // Git numbers lines from 1: a smaller number is not one of its records.
        if (!line || *line < 1) break;
        qsizetype snippetEnd = text.indexOf(u'\n', lineEnd + 1);
        // A record cut inside its text still counts as a hit, with a shortened snippet.
        if (snippetEnd < 0) snippetEnd = text.size();
        const QStringView path = text.sliced(position, pathEnd - position);
        if (!path.isEmpty())
            hits.append(CodeSearchHit{path.toString(), *line, trimmedSnippet(text.sliced(lineEnd + 1, snippetEnd - lineEnd - 1))});
        position = snippetEnd + 1;
    }
    return hits;
}

ChangedFile searchRow(const CodeSearchHit& hit)
{
    return ChangedFile{QString(), hit.path, std::nullopt, std::nullopt, hit.line, hit.snippet};
}

CodeSearchCache& CodeSearchCache::shared()
{
    // The first call must come after the application object exists, since that object becomes the
    // cache's parent.
    static CodeSearchCache* instance = new CodeSearchCache(QCoreApplication::instance());
    return *instance;
}

CodeSearchCache::CodeSearchCache(QObject* parent) : QObject(parent) {}

void CodeSearchCache::request(const Host& host, const QString& directory, const QString& query, Loader loader,
                              Completion completion)
{
    // The cache is not consulted here: a caller that accepts stored rows asks lookup first, and a
    // request with no search to join always runs a new one.
    const QString key = folderPrefix(host, directory) + query;
    if (m_flights.join(key, completion)) return;
    const QUuid id = m_flights.start(key, key, std::move(completion));

    // The arguments are captured by copy because the search outlives this call.
    if (!loader) loader = [host, directory, query] { return searchProjectContents(host, directory, query); };
    // The cache may be destroyed while the search runs. The worker only carries the pointer along;
    // it is tested and used on the main thread.
    QPointer<CodeSearchCache> guard(this);
    QThreadPool::globalInstance()->start([guard, key, id, loader = std::move(loader)] {
        const ShortRunResult result = loader();
        QList<ChangedFile> rows;
        if (result.status == 0)
            for (const CodeSearchHit& hit : parseCodeSearchHits(result.output)) rows.append(searchRow(hit));
        // The rows are the output's reading; what the completions get beside them is the
        // search's warnings, or its failure.
        postToMain([guard, key, id, status = result.status, rows = std::move(rows),
                    text = result.status == 0 ? result.warnings : result.output] {
            if (guard) guard->arrive(key, id, status, rows, text);
        });
    });
}

void CodeSearchCache::arrive(const QString& key, const QUuid& id, int status, const QList<ChangedFile>& rows,
                             const QString& text)
{
    // A search invalidated meanwhile yields no completions, so its rows are neither cached nor
    // reported. The key is passed twice because it names both the generation and the flight.
    const std::optional<QList<Completion>> completions = m_flights.finish(key, key, id);
    if (!completions) return;
    if (status == 0) {
        const double at = CacheRules::now();
        // A result that alone exceeds the limit is delivered but not stored. Failures are not
        // stored either, so the next request searches again.
        if (const qint64 cost = rowsCost(rows) + utf8ByteCount(text); cost <= maxCost) {
            m_entries.insert(key, {Result{rows, text}, at, at, cost});
            prune(at);
        }
    }
    // Called after the entry is stored, so a completion that looks the query up finds these rows.
    for (const Completion& completion : *completions) completion(status, rows, text);
}

void CodeSearchCache::invalidate(const Host& host, const QString& directory, const std::optional<QString>& query)
{
    const QString prefix = folderPrefix(host, directory);
    if (query) {
        const QString key = prefix + *query;
        // Advancing the generation outdates the running search, and removing its flight lets the
        // next request start its own instead of joining it.
        m_flights.advance(key);
        m_entries.remove(key);
        m_flights.remove(key);
        return;
    }
    CacheRules::removePrefixed(m_entries, prefix);
    for (const QString& key : m_flights.keys()) {
        if (!key.startsWith(prefix)) continue;
        m_flights.advance(key);
        m_flights.remove(key);
    }
}

void CodeSearchCache::prune(double at)
{
    // Idle entries go first, so that they do not count towards the cost when recently used ones
    // are trimmed.
    CacheRules::dropIdle(m_entries, at, retention);
    CacheRules::trim(m_entries, maxCost);
}

std::optional<CodeSearchCache::Lookup> CodeSearchCache::lookup(const Host& host, const QString& directory,
                                                               const QString& query, double at)
{
    prune(at);
    const auto entry = m_entries.find(folderPrefix(host, directory) + query);
    if (entry == m_entries.end()) return std::nullopt;
    // Use prolongs how long an entry is kept, not how long it is fresh. Rows fetched at 100 are
    // fresh at 115; at 130 they are still returned, but marked stale.
    entry->lastAccess = at;
    return Lookup{entry->value.rows, at - entry->fetchedAt < freshness, entry->value.warnings};
}
