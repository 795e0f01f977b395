#include "code/workspace/TurnTrees.h"

#include "code/workspace/GitRecords.h"
#include "code/workspace/ProjectCommands.h"

namespace {
constexpr double captureTimeout = 45;
constexpr double changesTimeout = 20;
} // namespace

std::optional<QString> captureTurnTree(const Host& host, const QString& directory)
{
    // The trap comes right after mktemp so that no later failure leaves the copy behind; a signal
    // exits, which runs the EXIT trap. `git add` warnings (embedded repositories, line endings)
    // would otherwise stand beside the tree id and void the capture; its status still counts.
    // `cp -p` keeps the index's time: git trusts cached stat data only for files older than the
    // index, so a fresh copy would hide an edit of the same size made in the index's last second.
    const QString script = projectScript(directory,
        QStringLiteral(" && git rev-parse --is-inside-work-tree >/dev/null 2>&1"
                       " && tmp=$(mktemp) && trap 'rm -f \"$tmp\"' EXIT && trap 'exit 129' HUP INT TERM"
                       " && index=$(git rev-parse --git-path index)"
                       " && if test -f \"$index\"; then cp -p \"$index\" \"$tmp\"; else rm -f \"$tmp\"; fi"
                       " && GIT_INDEX_FILE=\"$tmp\" zudev_git_add -A -- . 2>/dev/null"
                       " && GIT_INDEX_FILE=\"$tmp\" git write-tree"));
    ShortRunResult result = runProjectScript(host, script, captureTimeout, captureTimeout);
    result.output = cleanRemoteCodeOutput(result.output);
    if (result.status != 0) return std::nullopt;
    const QString tree = result.output.trimmed();
    if (!isGitObjectID(tree)) return std::nullopt;
    return tree;
}

std::optional<TurnChanges> loadTurnChanges(const Host& host, const QString& directory, const QString& before,
                                           const QString& after, const QString& messageID, const QString& threadID)
{
    // Read as file names: a name that is not UTF-8 keeps its bytes, so the turn can be undone.
    const auto listing = [&](const QString& format) {
        return gitCommand(host, directory,
                          {QStringLiteral("diff"), QStringLiteral("--relative"), format, QStringLiteral("-z"), before,
                           after, QStringLiteral("--"), QStringLiteral(".")},
                          changesTimeout, 0, OutputText::fileNames);
    };
    const ShortRunResult names = listing(QStringLiteral("--name-status"));
    const ShortRunResult numbers = listing(QStringLiteral("--numstat"));
    if (names.status != 0 || numbers.status != 0) return std::nullopt;

    const LineCountMap counts = parseGitNumstatZeroTerminated(numbers.output);
    TurnChanges changes;
    changes.messageID = messageID;
    changes.threadID = threadID;
    changes.capturedAt = Date::now();
    changes.beforeTree = before;
    changes.afterTree = after;

    const QStringList pieces = names.output.split(QChar(0), Qt::SkipEmptyParts);
    for (qsizetype index = 0; index + 1 < pieces.size();) {
        const QString& status = pieces[index];
        QString path = pieces[index + 1];
        qsizetype next = index + 2;
        if (status.startsWith(u'R') || status.startsWith(u'C')) {
            // Old path, then new path: the change counts under the new one.
            if (next >= pieces.size()) break;
            path = pieces[next++];
        }
        TurnFileChange change{path, status, std::nullopt, std::nullopt};
        if (const auto found = counts.constFind(path); found != counts.cend()) {
            change.additions = found->additions;
            change.deletions = found->deletions;
        }
        changes.files << std::move(change);
        index = next;
    }
    return changes;
}
