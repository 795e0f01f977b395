#include "code/workspace/LiveTurnMetrics.h"

#include "code/workspace/GitRecords.h"
#include "code/workspace/ProjectCommands.h"
#include "platform/Numbers.h"

#include <QSet>

namespace {

constexpr double localTimeout = 20;
constexpr double remoteTimeout = 30;
const QString statsMarker = QStringLiteral("__ZUDEV_STATS__");

// The script compares the working files with a private index holding the before tree. Loading
// that index from the tree alone would drop git's stat data and rehash every file on each sample,
// so the first sample of a turn builds it from the user's index (whose stat data holds for every
// file the tree shares with it), refreshes it once and keeps it in the git folder as
// "zudev-live-index/<tree>"; later samples copy it and only files whose stat changed are read
// again. `cp -p` keeps the index's time, which git compares with file times to catch edits made
// in the second it was written. Copies untouched for an hour go at the next scan.
// New files then go into the throw-away copy as intent-to-add entries, so they count as wholly
// added: in one git run, or, when that fails, 100 paths at a time so one bad path spoils little.
// Each git run reads the whole index, which is most of the cost in a large project.
QString scanScript(const QString& directory, const QString& tree)
{
    const QString kept = QStringLiteral("\"$kept\"/") + shellQuoted(tree);
    const QStringList steps{
        QStringLiteral("tmp=$(mktemp) && trap 'rm -f \"$tmp\"' EXIT && trap 'exit 129' HUP INT TERM"),
        QStringLiteral("kept=$(git rev-parse --git-path zudev-live-index)"),
        QStringLiteral("{ { mkdir -p \"$kept\" && find \"$kept\" -type f -mmin +60 -exec rm -f {} +; } >/dev/null 2>&1; true; }"),
        QStringLiteral("if test -f %1; then cp -p %1 \"$tmp\"; else"
                       " index=$(git rev-parse --git-path index)"
                       " && { { test -f \"$index\" && cp -p \"$index\" \"$tmp\"; } || rm -f \"$tmp\"; }"
                       " && export GIT_INDEX_FILE=\"$tmp\""
                       " && { git read-tree --reset %2 2>/dev/null || { rm -f \"$tmp\" && git read-tree %2; }; }"
                       " && { git update-index -q --refresh >/dev/null 2>&1;"
                       " { cp -p \"$tmp\" \"$kept/.$$\" && mv -f \"$kept/.$$\" %1; } >/dev/null 2>&1"
                       " || rm -f \"$kept/.$$\"; true; }; fi")
            .arg(kept, shellQuoted(tree)),
        QStringLiteral("export GIT_INDEX_FILE=\"$tmp\""),
        QStringLiteral("{ zudev_git_add -N --ignore-removal -- . >/dev/null 2>&1"
                       " || { git ls-files --others --exclude-standard -z -- . | xargs -0 -n 100 git add -N -- >/dev/null 2>&1; }"
                       " || true; }"),
        QStringLiteral("printf '__ZUDEV_OUTPUT__\\n__ZUDEV_STATS__\\n'"),
        QStringLiteral("git diff --numstat -z -- . 2>/dev/null"),
    };
    return projectScript(directory, QStringLiteral(" && ") + steps.join(QStringLiteral(" && ")));
}

} // namespace

const LiveTurnMetrics LiveTurnMetrics::empty{};

std::optional<LiveTurnMetrics> scanLiveTurnMetrics(const Host& host, const QString& directory,
                                                   const QString& beforeTree)
{
    if (!isGitObjectID(beforeTree)) return std::nullopt;
    const ShortRunResult result = runProjectScript(host, scanScript(directory, beforeTree), localTimeout, remoteTimeout);
    if (result.status != 0) return std::nullopt;
    // The output's final line break is trimmed, so an unchanged folder ends with the bare marker.
    const QString output = result.output.endsWith(statsMarker) ? result.output + u'\n' : result.output;
    const qsizetype marker = output.indexOf(statsMarker + u'\n');
    if (marker < 0) return std::nullopt;
    return parseLiveTurnMetrics(output.sliced(marker + statsMarker.size() + 1));
}

LiveTurnMetrics parseLiveTurnMetrics(const QString& numstat)
{
    LiveTurnMetrics metrics;
    QSet<QString> seen;
    forEachNumstatRecord(numstat, [&](const QString& path, QStringView added, QStringView deleted) {
        const std::optional<qint64> additions = parseDecimalInteger(added);
        const std::optional<qint64> deletions = parseDecimalInteger(deleted);
        if (!seen.contains(path)) {
            seen.insert(path);
            if (metrics.files.size() < LiveTurnMetrics::maximumFiles)
                metrics.files << LiveTurnFileMetric{path, additions, deletions};
        }
        metrics.additions = saturatedSum(metrics.additions, additions.value_or(0));
        metrics.deletions = saturatedSum(metrics.deletions, deletions.value_or(0));
    });
    metrics.fileCount = seen.size();
    std::stable_sort(metrics.files.begin(), metrics.files.end(),
                     [](const LiveTurnFileMetric& a, const LiveTurnFileMetric& b) { return a.path < b.path; });
    return metrics;
}
