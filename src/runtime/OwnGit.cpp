#include "runtime/OwnGit.h"

#include "runtime/Utilities.h"

namespace {

// Settings that name a command or reach one, each set to its off value. They go through
// GIT_CONFIG_KEY_n/GIT_CONFIG_VALUE_n, which outrank every configuration file, reach the git
// processes git itself starts (a submodule's, a lazy fetch's) and, unlike "-c", take any key.
// "/dev/null" as the hooks folder holds no hook on any machine.
const char* const fixedSettings[][2] = {
    {"core.fsmonitor", "false"},      {"core.hooksPath", "/dev/null"}, {"core.pager", "cat"},
    {"core.sshCommand", "false"},     {"core.askPass", ""},           {"credential.helper", ""},
    {"submodule.recurse", "false"},   {"log.showSignature", "false"}, {"diff.ignoreSubmodules", "dirty"},
};

// A filter driver is picked by the name an attribute gives, among the drivers the configuration
// defines: every name the configuration (all its files and includes) defines loses its commands
// and may fail. "--name-only" keeps the case of the driver's name and lowers the rest.
// GIT_ALLOW_PROTOCOL set to nothing allows no transport, whatever the configuration says.
// The diff-like subcommands get switches for what only a switch turns off: external diff and
// diff drivers' commands, textconv; the submodule switch also outranks .gitmodules.
// `git add` has no such switch and asks each submodule whose commit is unchanged whether it is
// dirty, so zudev_git_add (for a private index only) keeps the submodules out of the add
// (skip-worktree) and records their commits itself, which reads no file of theirs.
const char* const prelude = R"(zudev_git_set() {
  export "GIT_CONFIG_KEY_$zudev_git_n=$1" "GIT_CONFIG_VALUE_$zudev_git_n=$2"
  zudev_git_n=$((zudev_git_n + 1))
  export GIT_CONFIG_COUNT=$zudev_git_n
}
zudev_git_ready() {
  export LC_ALL=C GIT_OPTIONAL_LOCKS=0 GIT_PAGER=cat GIT_TERMINAL_PROMPT=0 GIT_ALLOW_PROTOCOL= GIT_ASKPASS=
  unset GIT_EXTERNAL_DIFF
  zudev_git_n=0
%1  zudev_git_keys=$(command git -C "$1" config --name-only --get-regexp '^filter\.' 2>/dev/null || true)
  while IFS= read -r zudev_git_key; do
    case $zudev_git_key in
      filter.*.clean|filter.*.smudge|filter.*.process) zudev_git_set "$zudev_git_key" '' ;;
      filter.*.required) zudev_git_set "$zudev_git_key" false ;;
    esac
  done <<ZUDEV_GIT_KEYS
$zudev_git_keys
ZUDEV_GIT_KEYS
}
git() {
  zudev_git_dir=.
  if [ "$1" = -C ]; then zudev_git_dir=$2; shift 2; fi
  case $1 in
    diff|log|show) zudev_git_sub=$1; shift; set -- "$zudev_git_sub" --no-ext-diff --no-textconv --ignore-submodules=dirty "$@" ;;
    status) shift; set -- status --ignore-submodules=dirty "$@" ;;
  esac
  command git --no-pager -C "$zudev_git_dir" "$@"
}
zudev_git_links() {
  git ls-files -s -z -- . |
    xargs -0 sh -c 'for r do case $r in 160000\ *) printf "%s\0" "${r#160000 * ??}";; esac; done' _
}
zudev_git_add() {
  if ! command git ls-files -s -- . | grep -q '^160000 '; then git add "$@"; return; fi
  zudev_git_links | git update-index -z --skip-worktree --stdin && git add "$@" &&
    zudev_git_links | git update-index -z --no-skip-worktree --stdin &&
    zudev_git_links | git update-index -z --remove --stdin
}
zudev_git_ready %2
)";

} // namespace

QString ownGitPrelude(const QString& directoryWord)
{
    QString settings;
    for (const auto& setting : fixedSettings)
        settings += QStringLiteral("  zudev_git_set %1 %2\n")
                        .arg(shellQuoted(QString::fromLatin1(setting[0])), shellQuoted(QString::fromLatin1(setting[1])));
    return QString::fromLatin1(prelude).arg(settings, directoryWord);
}

QString ownGitScript(const QString& directory, const QStringList& args, const QString& beforeGit)
{
    const QString folder = shellQuoted(directory);
    QString script = ownGitPrelude(folder) + beforeGit + QStringLiteral("git -C ") + folder;
    for (const QString& arg : args) script += u' ' + shellQuoted(arg);
    return script;
}

QString readableGitFailure(const QString& output)
{
    static const QString dubious = QStringLiteral("detected dubious ownership in repository at '");
    const qsizetype at = output.indexOf(dubious);
    if (at < 0) return output;
    // The folder's name runs to the last quote of the line, since it may hold quotes itself.
    const qsizetype start = at + dubious.size();
    const qsizetype lineEnd = output.indexOf(u'\n', start);
    const qsizetype end = output.lastIndexOf(u'\'', lineEnd < 0 ? output.size() - 1 : lineEnd);
    const QString folder = end < start ? QString() : output.sliced(start, end - start);
    return QStringLiteral("Git refuse d’ouvrir ce dépôt : son dossier appartient à un autre utilisateur. "
                          "Si tu lui fais confiance, autorise-le dans un terminal avec : "
                          "git config --global --add safe.directory ")
        + shellQuoted(folder);
}
