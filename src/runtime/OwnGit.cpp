#include "runtime/OwnGit.h"

#include "model/ZudevError.h"
#include "runtime/Utilities.h"

namespace {

// Settings that name a command or reach one, each set to its off value. They go through
// GIT_CONFIG_KEY_n/GIT_CONFIG_VALUE_n, which outrank every configuration file, reach the git
// processes git itself starts (a submodule's, a lazy fetch's) and, unlike "-c", take any key.
// "/dev/null" as the hooks folder holds no hook on any machine. A bare repository is taken
// only when named: a folder that merely looks like one is not the project's repository.
const char* const fixedSettings[][2] = {
    {"core.fsmonitor", "false"},      {"core.hooksPath", "/dev/null"}, {"core.pager", "cat"},
    {"core.sshCommand", "false"},     {"core.askPass", ""},           {"credential.helper", ""},
    {"submodule.recurse", "false"},   {"log.showSignature", "false"}, {"diff.ignoreSubmodules", "dirty"},
    {"safe.bareRepository", "explicit"},
};

const QString refusedToken = QStringLiteral("__ZUDEV_GIT_REFUSED__ ");
const QString noFolderToken = QStringLiteral("__ZUDEV_NO_FOLDER__");

// Git reads a repository's configuration, includes and all, as soon as it has found it, so the
// shell finds the repository first, as git would (the first .git up from the folder, a gitfile's
// target, a linked worktree's common folder), and checks it. Git then runs with that
// repository's folder as its work tree (GIT_WORK_TREE outranks core.worktree and core.bare) and
// cannot look above it; it still finds the repository itself, so its refusal of a folder another
// user owns stays. Refused, with a token line on standard error: a configuration that puts the
// work tree elsewhere or declares the repository bare; a .git (gitfile, link, commondir) that
// leads to a repository that is not this folder's (a linked worktree's records this folder, a
// submodule's core.worktree names it); a configuration file, or a file it includes
// (include.path, includeIf.*.path, resolved as git resolves them), that exists and is not a
// regular file, on which git would wait for ever. Includes are read without being followed,
// level by level down to git's own depth limit, 64 files at most; a path the shell cannot
// follow as git would (a tab or line break in it, another user's "~name/") is refused too. Small
// files are read through head -c: the shell's own read goes a byte at a time.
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
unset CDPATH GIT_DIR GIT_WORK_TREE GIT_COMMON_DIR GIT_OBJECT_DIRECTORY GIT_ALTERNATE_OBJECT_DIRECTORIES \
  GIT_INDEX_FILE GIT_NAMESPACE GIT_CEILING_DIRECTORIES GIT_DISCOVERY_ACROSS_FILESYSTEM GIT_CONFIG \
  GIT_CONFIG_PARAMETERS GIT_GRAFT_FILE GIT_SHALLOW_FILE GIT_REPLACE_REF_BASE GIT_NO_REPLACE_OBJECTS \
  GIT_PREFIX GIT_IMPLICIT_WORK_TREE GIT_EXTERNAL_DIFF
export LC_ALL=C GIT_OPTIONAL_LOCKS=0 GIT_PAGER=cat GIT_TERMINAL_PROMPT=0 GIT_ALLOW_PROTOCOL= GIT_ASKPASS=
zudev_git_n=0
%1zudev_git_fixed=$zudev_git_n
zudev_git_tab='%3'
zudev_git_refuse() {
  printf '__ZUDEV_GIT_REFUSED__ %s %s\n' "$1" "$2" >&2
  return 1
}
zudev_git_physical() {
  zudev_git_p=$(cd -- "$1" 2>/dev/null && pwd -P && echo .) || return 1
  zudev_git_p=${zudev_git_p%?.}
}
zudev_git_head() {
  zudev_git_text=
  [ -f "$1" ] && zudev_git_text=$(head -c 8192 -- "$1" 2>/dev/null)
}
zudev_git_check() {
  zudev_git_root=${zudev_git_top:-/} zudev_git_own= zudev_git_pinned=
  case $zudev_git_g/ in "$zudev_git_top"/*) zudev_git_own=1 ;; esac
  if [ -e "$zudev_git_g/commondir" ] || [ -L "$zudev_git_g/commondir" ]; then
    zudev_git_head "$zudev_git_g/gitdir" || { zudev_git_refuse gitdir; return; }
    case $zudev_git_text in /*) ;; *) zudev_git_text=$zudev_git_g/$zudev_git_text ;; esac
    if [ "$zudev_git_text" != "$zudev_git_top/.git" ]; then
      case $zudev_git_text in */.git) ;; *) zudev_git_refuse gitdir; return ;; esac
      zudev_git_physical "${zudev_git_text%/.git}" && [ "$zudev_git_p" = "$zudev_git_root" ] ||
        { zudev_git_refuse gitdir; return; }
    fi
    zudev_git_head "$zudev_git_g/commondir" || { zudev_git_refuse gitdir; return; }
    case $zudev_git_text in /*) ;; *) zudev_git_text=$zudev_git_g/$zudev_git_text ;; esac
    zudev_git_own=1 zudev_git_files="-$zudev_git_text/config
+$zudev_git_g/config.worktree"
  else
    zudev_git_files="+$zudev_git_g/config
+$zudev_git_g/config.worktree"
  fi
  zudev_git_depth=0 zudev_git_reads=0
  while [ -n "$zudev_git_files" ]; do
    zudev_git_next=
    while IFS= read -r zudev_git_f; do
      zudev_git_scope=${zudev_git_f%"${zudev_git_f#?}"} zudev_git_f=${zudev_git_f#?}
      [ -e "$zudev_git_f" ] || [ -L "$zudev_git_f" ] || continue
      [ -f "$zudev_git_f" ] || { zudev_git_refuse include "$zudev_git_f"; return; }
      [ "$zudev_git_depth" -lt 10 ] || continue
      zudev_git_reads=$((zudev_git_reads + 1))
      [ "$zudev_git_reads" -le 64 ] || { zudev_git_refuse includes; return; }
      zudev_git_entries=$(GIT_DIR=/dev/null command git config --file "$zudev_git_f" --no-includes -z \
        --get-regexp '^(core\.(bare|worktree)|include\.path|includeif\..*\.path)$' 2>/dev/null | tr '\012\000' '\011\012')
      while IFS= read -r zudev_git_e; do
        [ -n "$zudev_git_e" ] || continue
        zudev_git_k=${zudev_git_e%%"$zudev_git_tab"*} zudev_git_v=${zudev_git_e#*"$zudev_git_tab"}
        case $zudev_git_k in
          core.bare)
            [ "$zudev_git_scope" = + ] || continue
            [ "$zudev_git_k" != "$zudev_git_e" ] || { zudev_git_refuse bare; return; }
            case $zudev_git_v in
              ''|[Ff][Aa][Ll][Ss][Ee]|[Nn][Oo]|[Oo][Ff][Ff]|0) ;;
              *) zudev_git_refuse bare; return ;;
            esac ;;
          core.worktree)
            [ "$zudev_git_scope" = + ] || continue
            if [ "$zudev_git_k" != "$zudev_git_e" ] && (cd -- "$zudev_git_g" && zudev_git_physical "$zudev_git_v" &&
              [ "$zudev_git_p" = "$zudev_git_root" ]); then zudev_git_pinned=1; else zudev_git_refuse worktree; return; fi ;;
          include.path|includeif.*.path)
            [ "$zudev_git_k" != "$zudev_git_e" ] || continue
            case $zudev_git_v in
              *"$zudev_git_tab"*) zudev_git_refuse include "$zudev_git_v"; return ;;
              '~') zudev_git_v=$HOME ;;
              '~/'*) zudev_git_v=$HOME/${zudev_git_v#??} ;;
              '~'*) zudev_git_refuse include "$zudev_git_v"; return ;;
              /*) ;;
              *) zudev_git_v=${zudev_git_f%/*}/$zudev_git_v ;;
            esac
            zudev_git_next="$zudev_git_next$zudev_git_scope$zudev_git_v
" ;;
          *) zudev_git_refuse include "$zudev_git_f"; return ;;
        esac
      done <<ZUDEV_GIT_ENTRIES
$zudev_git_entries
ZUDEV_GIT_ENTRIES
    done <<ZUDEV_GIT_FILES
$zudev_git_files
ZUDEV_GIT_FILES
    zudev_git_files=$zudev_git_next zudev_git_depth=$((zudev_git_depth + 1))
  done
  [ -n "$zudev_git_own" ] || [ -n "$zudev_git_pinned" ] || zudev_git_refuse gitdir
}
zudev_git_find() {
  zudev_git_tree= zudev_git_ceiling=
  zudev_git_physical "$1" || return 2
  zudev_git_top=${zudev_git_p%/}
  while :; do
    zudev_git_g=$zudev_git_top/.git
    if [ -f "$zudev_git_g" ]; then
      zudev_git_head "$zudev_git_g"
      case $zudev_git_text in "gitdir: "?*) ;; *) zudev_git_refuse gitdir; return ;; esac
      zudev_git_g=${zudev_git_text#gitdir: }
      case $zudev_git_g in /*) ;; *) zudev_git_g=$zudev_git_top/$zudev_git_g ;; esac
      zudev_git_physical "$zudev_git_g" || { zudev_git_refuse gitdir; return; }
      zudev_git_g=$zudev_git_p
      break
    fi
    if [ -d "$zudev_git_g" ] && { [ -e "$zudev_git_g/HEAD" ] || [ -L "$zudev_git_g/HEAD" ]; }; then
      if [ -L "$zudev_git_g" ]; then
        zudev_git_physical "$zudev_git_g" || { zudev_git_refuse gitdir; return; }
        zudev_git_g=$zudev_git_p
      fi
      break
    fi
    [ -n "$zudev_git_top" ] || return 0
    zudev_git_top=${zudev_git_top%/*}
  done
  zudev_git_check || return
  zudev_git_tree=${zudev_git_top:-/}
  case $zudev_git_top in
    ''|*:*) ;;
    *) zudev_git_ceiling=${zudev_git_top%/*} zudev_git_ceiling=${zudev_git_ceiling:-/} ;;
  esac
}
zudev_git_run() {
  zudev_git_in=$1
  shift
  if [ -n "$zudev_git_tree" ]; then
    GIT_WORK_TREE=$zudev_git_tree GIT_CEILING_DIRECTORIES=$zudev_git_ceiling command git -C "$zudev_git_in" "$@"
  else
    command git -C "$zudev_git_in" "$@"
  fi
}
zudev_git_ready() {
  if [ "$PWD|$1" != "${zudev_git_key-}" ]; then
    zudev_git_key=$PWD\|$1 zudev_git_status=0
    zudev_git_find "$1" || zudev_git_status=$?
    if [ "$zudev_git_status" = 0 ] && [ "${zudev_git_filtered-none}" != "$zudev_git_tree" ]; then
      zudev_git_filtered=$zudev_git_tree zudev_git_n=$zudev_git_fixed
      zudev_git_keys=$(zudev_git_run "$1" config --name-only --get-regexp '^filter\.' 2>/dev/null || true)
      while IFS= read -r zudev_git_name; do
        case $zudev_git_name in
          filter.*.clean|filter.*.smudge|filter.*.process) zudev_git_set "$zudev_git_name" '' ;;
          filter.*.required) zudev_git_set "$zudev_git_name" false ;;
        esac
      done <<ZUDEV_GIT_KEYS
$zudev_git_keys
ZUDEV_GIT_KEYS
    fi
  fi
  return "$zudev_git_status"
}
git() {
  zudev_git_dir=.
  if [ "$1" = -C ]; then zudev_git_dir=$2; shift 2; fi
  zudev_git_ready "$zudev_git_dir" || [ $? = 2 ] || return 1
  case $1 in
    diff|log|show) zudev_git_sub=$1; shift; set -- "$zudev_git_sub" --no-ext-diff --no-textconv --ignore-submodules=dirty "$@" ;;
    status) shift; set -- status --ignore-submodules=dirty "$@" ;;
  esac
  zudev_git_run "$zudev_git_dir" --no-pager "$@"
}
zudev_git_links() {
  git ls-files -s -z -- . |
    xargs -0 sh -c 'for r do case $r in 160000\ *) printf "%s\0" "${r#160000 * ??}";; esac; done' _
}
zudev_git_add() {
  if ! git ls-files -s -- . | grep -q '^160000 '; then git add "$@"; return; fi
  zudev_git_links | git update-index -z --skip-worktree --stdin && git add "$@" &&
    zudev_git_links | git update-index -z --no-skip-worktree --stdin &&
    zudev_git_links | git update-index -z --remove --stdin
}
zudev_git_ready %2 || { [ $? = 2 ] && printf '__ZUDEV_NO_FOLDER__\n' >&2; exit 1; }
)";

} // namespace

QString ownGitPrelude(const QString& directoryWord)
{
    QString settings;
    for (const auto& setting : fixedSettings)
        settings += QStringLiteral("zudev_git_set %1 %2\n")
                        .arg(shellQuoted(QString::fromLatin1(setting[0])), shellQuoted(QString::fromLatin1(setting[1])));
    return QString::fromLatin1(prelude).arg(settings, directoryWord, QStringLiteral("\t"));
}

QString ownGitFolderPrelude(const QString& directory)
{
    return QStringLiteral("cd ") + shellQuoted(directory) + QStringLiteral(" 2>/dev/null || { printf '%1\\n' >&2; exit 1; }\n")
                                                              .arg(noFolderToken)
        + ownGitPrelude(QStringLiteral("."));
}

QString ownGitScript(const QString& directory, const QStringList& args, const QString& beforeGit)
{
    const QString folder = shellQuoted(directory);
    QString script = ownGitPrelude(folder) + beforeGit + QStringLiteral("git -C ") + folder;
    for (const QString& arg : args) script += u' ' + shellQuoted(arg);
    return script;
}

namespace {

// What follows `token` on the first line of `output` that starts with it.
std::optional<QString> tokenLine(const QString& output, const QString& token)
{
    for (qsizetype at = output.indexOf(token); at >= 0; at = output.indexOf(token, at + 1)) {
        if (at > 0 && output[at - 1] != u'\n') continue;
        const qsizetype start = at + token.size();
        const qsizetype end = output.indexOf(u'\n', start);
        return output.mid(start, end < 0 ? -1 : end - start);
    }
    return std::nullopt;
}

const QString refusalStart = QStringLiteral("Dépôt Git refusé : ");
const QString otherOwnerStart = QStringLiteral("Git refuse d’ouvrir ce dépôt : ");

QString refusal(const QString& line)
{
    const QString reason = line.section(u' ', 0, 0);
    const QString path = line.section(u' ', 1);
    const QString& start = refusalStart;
    if (reason == u"worktree")
        return start + QStringLiteral("sa configuration (core.worktree) place son dossier de travail hors du dossier du projet.");
    if (reason == u"bare") return start + QStringLiteral("sa configuration (core.bare) le déclare sans dossier de travail.");
    if (reason == u"gitdir") return start + QStringLiteral("son .git renvoie vers un dépôt hors du dossier du projet.");
    if (reason == u"includes") return start + QStringLiteral("sa configuration inclut trop de fichiers.");
    return start + QStringLiteral("sa configuration lit « ") + path + QStringLiteral(" », qui n’est pas un fichier ordinaire.");
}

} // namespace

QString readableGitFailure(const QString& output, const QString& directory)
{
    if (tokenLine(output, noFolderToken)) return missingFolderText(directory);
    if (const std::optional<QString> refused = tokenLine(output, refusedToken)) return refusal(*refused);

    static const QString dubious = QStringLiteral("detected dubious ownership in repository at '");
    const qsizetype at = output.indexOf(dubious);
    if (at < 0) return output;
    // The folder's name runs to the last quote of the line, since it may hold quotes itself.
    const qsizetype start = at + dubious.size();
    const qsizetype lineEnd = output.indexOf(u'\n', start);
    const qsizetype end = output.lastIndexOf(u'\'', lineEnd < 0 ? output.size() - 1 : lineEnd);
    const QString folder = end < start ? QString() : output.sliced(start, end - start);
    return otherOwnerStart + QStringLiteral("son dossier appartient à un autre utilisateur. "
                                            "Si tu lui fais confiance, autorise-le dans un terminal avec : "
                                            "git config --global --add safe.directory ")
        + shellQuoted(folder);
}

bool saysRepositoryUnusable(const QString& text, const QString& directory)
{
    return text == missingFolderText(directory) || text.startsWith(refusalStart) || text.startsWith(otherOwnerStart);
}
