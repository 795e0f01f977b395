/*
 * Compares the checked-out branch with a base branch by running git in a folder, and keeps recent
 * results in memory. Loading goes step by step: current branch, candidate bases, chosen base,
 * merge base, HEAD, then the diff between those two commits; a step that fails ends the load with
 * a message instead of a comparison. The cache is separate from loading: callers look up, load
 * when needed, and store the result themselves. Its keys start with host and folder, which lets
 * one call drop the folder's entries for all bases.
 */
#include "code/pane/BranchComparison.h"

#include "code/workspace/ProjectCommands.h"
#include "code/workspace/TurnTrees.h"
#include "runtime/OwnGit.h"
#include "platform/Numbers.h"

#include <QCoreApplication>

namespace {

constexpr double shortTimeout = 6;
constexpr double mergeBaseTimeout = 20;

QString trimmed(const QString& text)
{
    return text.trimmed();
}

// The zero characters keep the fields apart: id "a" with alias "bc" and id "ab" with alias "c"
// give different keys. The one at the end keeps "/src" from being a prefix of "/src2", so
// invalidating the first folder leaves the second alone.
QString folderPrefix(const Host& host, const QString& directory)
{
    return host.id + QChar(0) + host.sshAlias.value_or(QString()) + QChar(0) + directory + QChar(0);
}

} // namespace

BranchComparisonResult loadBranchComparison(const Host& host, const QString& directory,
                                            const std::optional<QString>& selectedBase)
{
    auto git = [&](const QStringList& args, double timeout = shortTimeout) { return gitCommand(host, directory, args, timeout); };

    // symbolic-ref fails when HEAD points straight at a commit, and also when git cannot use the
    // folder. The output tells the two cases apart below.
    const ShortRunResult current = git({QStringLiteral("symbolic-ref"), QStringLiteral("--quiet"), QStringLiteral("--short"), QStringLiteral("HEAD")});
    if (current.status != 0) {
        // A folder that is gone or a refused repository says so rather than that no branch is checked out.
        if (saysRepositoryUnusable(current.output, directory)) return {std::nullopt, current.output};
        return {std::nullopt, QStringLiteral("Aucune branche active")};
    }
    BranchComparison comparison;
    comparison.branch = trimmed(current.output);

    const ShortRunResult refs = git({QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname:short)"),
                                     QStringLiteral("refs/remotes"), QStringLiteral("refs/heads")});
    if (refs.status != 0) return {std::nullopt, refs.output};
    for (const QString& name : refs.output.split(u'\n', Qt::SkipEmptyParts))
        if (name != comparison.branch && !name.endsWith(u"/HEAD")) comparison.availableBases.append(name);
    // Ascending by code point (UTF-16 order differs only past the Basic Multilingual Plane).
    std::sort(comparison.availableBases.begin(), comparison.availableBases.end(), [](const QString& a, const QString& b) {
        // Compared as UCS-4 because a surrogate pair starts at 0xD800 in UTF-16 and would sort
        // before U+FFFD, though its code point is higher.
        return QStringView(a).toUcs4() < QStringView(b).toUcs4();
    });

    // The exit status of this call and the next is not checked: with no upstream or no origin
    // default, the text is not a listed name and the search below passes over it.
    const QString upstream = trimmed(git({QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"),
                                          QStringLiteral("--symbolic-full-name"), QStringLiteral("@{upstream}")}).output);
    const QString remoteDefault = trimmed(git({QStringLiteral("symbolic-ref"), QStringLiteral("--quiet"), QStringLiteral("--short"),
                                               QStringLiteral("refs/remotes/origin/HEAD")}).output);

    // Only a listed reference name can become the base, so nothing else reaches git below.
    QStringList preferences;
    if (selectedBase) preferences << *selectedBase;
    preferences << remoteDefault << QStringLiteral("origin/main") << QStringLiteral("main") << upstream;
    // The first preference that is listed wins. A selected base that has since been deleted is
    // therefore skipped without an error, and comparison.base can differ from what was asked for.
    const auto chosen = std::find_if(preferences.cbegin(), preferences.cend(),
                                     [&](const QString& name) { return comparison.availableBases.contains(name); });
    if (chosen != preferences.cend()) comparison.base = *chosen;
    else if (!comparison.availableBases.isEmpty()) comparison.base = comparison.availableBases.first();
    else return {std::nullopt, QStringLiteral("Aucune branche de base disponible")};

    const ShortRunResult mergeBase = git({QStringLiteral("merge-base"), comparison.base, QStringLiteral("HEAD")}, mergeBaseTimeout);
    // merge-base exits with a failure when the histories share no commit. The output must also
    // look like an object id, since it is handed to the diff as a tree to read.
    if (mergeBase.status != 0 || !isGitObjectID(trimmed(mergeBase.output)))
        return {std::nullopt, QStringLiteral("Aucun ancêtre commun avec ") + comparison.base};
    comparison.before = trimmed(mergeBase.output);

    // HEAD is resolved to a commit id once, so the diff and the stored result name the same commit
    // even if the branch moves on meanwhile.
    const ShortRunResult head = git({QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("HEAD^{commit}")});
    if (head.status != 0) return {std::nullopt, head.output};
    comparison.after = trimmed(head.output);

    const std::optional<TurnChanges> changes =
        loadTurnChanges(host, directory, comparison.before, comparison.after, QStringLiteral("branch"), QStringLiteral("branch"));
    if (!changes) return {std::nullopt, QStringLiteral("Impossible de lire le diff de la branche")};
    bool exact = true;
    qint64 additions = 0, deletions = 0;
    // A file without counts adds 0 and clears exact. With one file at +3 -1 and another without
    // counts, the summary reads 2 files, +3 -1, not exact.
    for (const TurnFileChange& change : changes->files) {
        comparison.files.append(ChangedFile{change.status, change.path, change.additions, change.deletions, {}, {}});
        additions = saturatedSum(additions, change.additions.value_or(0));
        deletions = saturatedSum(deletions, change.deletions.value_or(0));
        exact = exact && change.additions && change.deletions;
    }
    comparison.index = ProjectFileIndex::of(comparison.files);
    comparison.summary = CodeChangeSummary{comparison.files.size(), additions, deletions, exact};
    return {comparison, QString()};
}

BranchComparisonCache& BranchComparisonCache::shared()
{
    // Created on first use with the application object as parent, which then owns and deletes it;
    // the first call must come after the application object exists.
    static BranchComparisonCache* instance = new BranchComparisonCache(QCoreApplication::instance());
    return *instance;
}

BranchComparisonCache::BranchComparisonCache(QObject* parent) : QObject(parent) {}

qint64 BranchComparisonCache::cost(const BranchComparison& comparison)
{
    // An estimate: 512 for the entry plus 96 and the path's bytes for each file. Two files with
    // 20-byte paths cost 512 + 2 × 116 = 744.
    qint64 total = 512;
    for (const ChangedFile& file : comparison.files) total += utf8ByteCount(file.path) + 96;
    return total;
}

std::optional<BranchComparisonCache::Lookup> BranchComparisonCache::lookup(const Host& host, const QString& directory,
                                                                           const std::optional<QString>& base, double at)
{
    prune(at);
    // A request without a base has its own key, ending in the empty string; it finds what an
    // earlier request without a base stored.
    const auto entry = m_entries.find(folderPrefix(host, directory) + base.value_or(QString()));
    if (entry == m_entries.end()) return std::nullopt;
    entry->lastAccess = at;
    // A stale entry is still returned, with fresh false. Fetched at 100, it is fresh at 159 and
    // stale at 160. Lookups move lastAccess but not fetchedAt, so reading keeps an entry longer
    // without making it fresh again.
    return Lookup{entry->value, at - entry->fetchedAt < freshness};
}

void BranchComparisonCache::store(const Host& host, const QString& directory, const std::optional<QString>& selectedBase,
                                  const BranchComparison& comparison, double at)
{
    const qint64 entryCost = cost(comparison);
    // Returns before touching the map, so an older entry under the same keys stays.
    if (entryCost > maxCost) return;
    const QString prefix = folderPrefix(host, directory);
    const CacheRules::Entry<BranchComparison> entry{comparison, at, at, entryCost};
    m_entries.insert(prefix + selectedBase.value_or(QString()), entry);
    // When the base asked for is also the one chosen, both keys are equal and this insert replaces
    // the first. Otherwise two entries exist, each carrying the full cost.
    m_entries.insert(prefix + comparison.base, entry);
    prune(at);
}

void BranchComparisonCache::invalidate(const Host& host, const QString& directory)
{
    CacheRules::removePrefixed(m_entries, folderPrefix(host, directory));
}

void BranchComparisonCache::prune(double at)
{
    // Idle entries go first, so they no longer count when the size is trimmed.
    CacheRules::dropIdle(m_entries, at, retention);
    CacheRules::trim(m_entries, maxCost);
}
