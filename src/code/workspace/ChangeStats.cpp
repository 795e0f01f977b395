/*
 * Counts the added and deleted lines of a folder's uncommitted files by running git and reading
 * its output. The tracked counts come first, then one count per untracked file goes into the same
 * map, and the totals are derived from that map last. A failed tracked count gives an empty
 * result, whereas a failed untracked script only leaves those files without a count, which shows
 * in the summary's exact flag. No state is kept between calls.
 */
#include "code/workspace/ChangeStats.h"

#include "code/workspace/ProjectCommands.h"
#include "platform/Numbers.h"


namespace {

constexpr double gitTimeout = 6;
constexpr double untrackedLocalTimeout = 20;
constexpr double untrackedRemoteTimeout = 30;

// Prints each untracked, not ignored file as its path, a NUL, then its line count ("-" for a
// binary or unreadable file) and a line feed.
const QString untrackedCountPayload = QStringLiteral(
    " && git ls-files --others --exclude-standard -z"
    " | xargs -0 -n 1 sh -c 'test \"$#\" -gt 0 || exit 0;"
    " path=$1; printf \"%s\\\\0\" \"$path\";"
    " if test ! -s \"$path\"; then count=0;"
    " elif LC_ALL=C grep -I -q \"^\" -- \"$path\" 2>/dev/null; then"
    " count=$(LC_ALL=C grep -c \"^\" -- \"$path\" 2>/dev/null);"
    " else count=-; fi;"
    " printf \"%s\\\\n\" \"${count:-0}\"' _");

std::optional<LineCountMap> numstat(const Host& host, const QString& directory, const QStringList& range)
{
    // With -z git writes paths unquoted and NUL-terminated, so a name holding a tab or a line feed
    // stays whole. The closing "--" makes git read the range as a revision or option, not as a
    // path.
    const ShortRunResult result = gitCommand(
        host, directory, QStringList{QStringLiteral("diff"), QStringLiteral("--numstat"), QStringLiteral("-z")} + range
            + QStringList{QStringLiteral("--")},
        gitTimeout, 0, OutputText::fileNames);
    if (result.status != 0) return std::nullopt;
    return parseGitNumstatZeroTerminated(result.output);
}

// Tracked files against the last commit, or, without one, the staged and unstaged counts summed.
std::optional<LineCountMap> trackedCounts(const Host& host, const QString& directory)
{
    // A repository without a commit has no HEAD, and a diff against it would fail there.
    const bool hasCommit =
        gitCommand(host, directory, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("HEAD")},
                   gitTimeout)
            .status
        == 0;
    if (hasCommit) return numstat(host, directory, {QStringLiteral("HEAD")});

    // A file staged with 10 lines, then edited by 2 added and 1 deleted, comes to 12 additions and
    // 1 deletion. Both diffs must succeed, since one alone would pass for the whole count.
    std::optional<LineCountMap> counts = numstat(host, directory, {QStringLiteral("--cached")});
    if (!counts) return std::nullopt;
    const std::optional<LineCountMap> unstaged = numstat(host, directory, {});
    if (!unstaged) return std::nullopt;
    addLineCounts(*counts, *unstaged);
    return counts;
}

} // namespace

void addLineCounts(LineCountMap& counts, const LineCountMap& more)
{
    for (auto it = more.cbegin(); it != more.cend(); ++it) {
        LineCount& sum = counts[it.key()];
        sum.additions = saturatedSum(sum.additions, it->additions);
        sum.deletions = saturatedSum(sum.deletions, it->deletions);
    }
}

void addUntrackedCounts(const QString& output, LineCountMap& counts)
{
    for (qsizetype position = 0; position < output.size();) {
        // The path ends at the NUL, so the line feed is looked for only after it: a path may hold
        // line feeds itself. For "a.txt", NUL, "12", line feed, nul is 5 and end is 8, which
        // records 12 additions and moves position to 9. A "-" is no number and leaves its path
        // without an entry.
        const qsizetype nul = output.indexOf(QChar(0), position);
        if (nul < 0) return;
        const QString path = output.sliced(position, nul - position);
        qsizetype end = output.indexOf(u'\n', nul + 1);
        if (end < 0) end = output.size();
        if (const std::optional<qint64> count = parseDecimalInteger(QStringView(output).sliced(nul + 1, end - nul - 1)))
            counts.insert(path, {*count, 0});
        position = end + 1;
    }
}

CodeChangeSummary summarizeLineCounts(const LineCountMap& counts, const QList<ChangedFile>& files)
{
    CodeChangeSummary summary{files.size(), 0, 0, true};
    for (const LineCount& count : counts) {
        summary.additions = saturatedSum(summary.additions, count.additions);
        summary.deletions = saturatedSum(summary.deletions, count.deletions);
    }
    // One listed file without a count makes the totals inexact: with 3 additions for one file and
    // none known for a second, the summary says 2 files, 3 additions, not exact. An empty list
    // counts as exact.
    summary.exact = std::all_of(files.cbegin(), files.cend(),
                                [&](const ChangedFile& file) { return counts.contains(file.path); });
    return summary;
}

ChangeStats loadChangeStats(const Host& host, const QString& directory, const QList<ChangedFile>& files)
{
    std::optional<LineCountMap> counts = trackedCounts(host, directory);
    if (!counts) return {};

    // The script reads each untracked file, so it runs only when the status rows hold one.
    const bool anyUntracked =
        std::any_of(files.cbegin(), files.cend(), [](const ChangedFile& file) { return file.status == u"??"; });
    if (anyUntracked) {
        const ShortRunResult result = runProjectScript(host, projectScript(directory, untrackedCountPayload),
                                                       untrackedLocalTimeout, untrackedRemoteTimeout);
        if (result.status == 0) addUntrackedCounts(cleanRemoteCodeOutput(result.output), *counts);
    }

    return {summarizeLineCounts(*counts, files), *counts};
}
