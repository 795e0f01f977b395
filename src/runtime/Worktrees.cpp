#include "runtime/Worktrees.h"

#include "platform/Identifiers.h"
#include "platform/Paths.h"
#include "runtime/OwnGit.h"
#include "runtime/Utilities.h"
#include "model/ZudevError.h"

#include <QDir>

namespace {
constexpr double creationTimeout = 90;
const QString marker = QStringLiteral("__ZUDEV_WORKTREE__");
} // namespace

WorktreeLocation createWorktree(const Host& host, const QString& sourceDirectory, const QString& id,
                                const std::optional<QString>& localWorktreeRoot)
{
    const QString source = sourceDirectory.trimmed();
    if (!source.startsWith(u'/'))
        throw ZudevError::processFailed(QStringLiteral("Le dossier source doit être un chemin absolu."));
    if (!isUUIDText(id)) throw ZudevError::processFailed(QStringLiteral("Identifiant de worktree invalide."));
    const QString branch = QStringLiteral("zudev/") + id.toLower();

    // Remotely the remote shell expands the home folder; locally the path is known in advance.
    QString targetLine;
    std::optional<QString> expectedPath;
    if (host.sshAlias) {
        targetLine = QStringLiteral("target=\"$HOME/.zudev/worktrees/") + id + u'"';
    } else {
        const QString root = localWorktreeRoot.value_or(applicationSupportDirectory() + QStringLiteral("/Worktrees"));
        expectedPath = QDir(root).filePath(id);
        targetLine = QStringLiteral("target=") + shellQuoted(*expectedPath);
    }
    // The new worktree is checked out once it exists and is on its branch, so that the app's git is
    // readied for the configuration it then has (a worktree's own, one included for its branch).
    const QString script = QStringLiteral("set -e\nsource=") + shellQuoted(source) + u'\n'
        + ownGitPrelude(QStringLiteral("\"$source\"")) + QStringList{
              QStringLiteral("root=$(git -C \"$source\" rev-parse --show-toplevel)"),
              QStringLiteral("base=$(git -C \"$root\" symbolic-ref --quiet refs/remotes/origin/HEAD 2>/dev/null || true)"),
              QStringLiteral("if [ -z \"$base\" ]; then base=HEAD; fi"),
              targetLine,
              QStringLiteral("if [ -e \"$target\" ]; then echo 'Ce dossier de worktree existe déjà.' >&2; exit 1; fi"),
              QStringLiteral("mkdir -p \"$(dirname \"$target\")\""),
              QStringLiteral("git -C \"$root\" worktree add --no-checkout -b ") + shellQuoted(branch)
                  + QStringLiteral(" \"$target\" \"$base\""),
              QStringLiteral("zudev_git_ready \"$target\""),
              QStringLiteral("git -C \"$target\" reset --hard --quiet --no-recurse-submodules"),
              QStringLiteral("printf '\\n__ZUDEV_WORKTREE__%s\\n' \"$target\""),
          }.join(u'\n');

    ShortRunResult result;
    if (host.sshAlias) {
        if (!validSSHAlias(*host.sshAlias)) throw ZudevError::invalidHost();
        const QString command = QStringLiteral("sh -c ") + shellQuoted(script);
        result = runShort(QStringLiteral("/usr/bin/ssh"), zudevSSHArguments(*host.sshAlias, command, false, 15, true, true),
                          std::nullopt, creationTimeout);
    } else {
        result = runShort(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, std::nullopt, creationTimeout);
    }
    if (result.status != 0)
        throw ZudevError::processFailed(QStringLiteral("Création du worktree impossible : ")
                                        + readableGitFailure(result.output, source));

    const qsizetype at = result.output.lastIndexOf(marker);
    if (at < 0) throw ZudevError::protocolError(QStringLiteral("Git n’a pas confirmé le chemin du worktree."));
    const QStringList after = result.output.sliced(at + marker.size()).split(u'\n', Qt::SkipEmptyParts);
    const QString path = after.isEmpty() ? QString() : after.first();
    if (!path.startsWith(u'/') || (expectedPath && path != *expectedPath))
        throw ZudevError::protocolError(QStringLiteral("Chemin du worktree invalide."));
    return {path, branch};
}
