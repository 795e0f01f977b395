#pragma once

#include <QString>
#include <QStringList>

// The app's own git (status, diff, ls-files, capture, undo, worktrees), on this machine or over
// SSH, runs from shell text made here, so that nothing a repository's configuration names runs
// with it: fsmonitor, hooks, filter drivers (clean, smudge, process), external diff and diff
// drivers, textconv, the pager, ssh commands, credential helpers and askpass programs, and every
// transport (a partial clone's lazy fetch included). Reading never rewrites the index (optional
// locks off), and a submodule's dirt is not looked for, since that runs git under the
// submodule's own configuration. Git's refusal of a folder another user owns stays. The agents'
// own git is theirs and never passes here.

// POSIX sh text that readies the script after it: `git` becomes a function that adds the
// command-line switches, and the environment carries the configuration overrides for the
// repository holding `directoryWord` (a shell word, e.g. a quoted path or "\"$source\"").
// The function takes an optional leading "-C <folder>" before the subcommand. `zudev_git_add`
// stands for `git add` on a private index (GIT_INDEX_FILE): it leaves submodules unasked.
// Lines end in line feeds; what follows starts on a line of its own.
QString ownGitPrelude(const QString& directoryWord);

// A script that runs git with `args` in `directory` through ownGitPrelude; its status is git's.
// `beforeGit` (e.g. a printf of an output marker followed by " && ") comes just before git.
QString ownGitScript(const QString& directory, const QStringList& args, const QString& beforeGit = QString());

// `output` of a failed run of the app's git, with git's refusal of a folder another user owns
// put in French words the user can act on (the refusal itself stays); any other output as it is.
QString readableGitFailure(const QString& output);
