#pragma once

#include <QString>
#include <QStringList>

// The app's own git (status, diff, ls-files, capture, undo, worktrees), on this machine or over
// SSH, runs from shell text made here, so that nothing a repository's configuration names runs
// with it: fsmonitor, hooks, filter drivers (clean, smudge, process), external diff and diff
// drivers, textconv, the pager, ssh commands, credential helpers and askpass programs, and every
// transport (a partial clone's lazy fetch included). Reading never rewrites the index (optional
// locks off), and a submodule's dirt is not looked for, since that runs git under the
// submodule's own configuration. Git works on the folder's own repository and that
// repository's folder only: a repository whose configuration or .git leads git elsewhere, or
// makes it wait on a file that never ends, is refused before any git reads it. Neither does
// this process's environment pick a repository for git. Git's refusal of a folder another user
// owns stays. The agents' own git is theirs and never passes here.

// POSIX sh text that readies the script after it: `git` becomes a function that adds the
// command-line switches, and the environment carries the configuration overrides for the
// repository holding `directoryWord` (a shell word, e.g. a quoted path or "\"$source\"").
// The function takes an optional leading "-C <folder>" before the subcommand, and readies git
// for each folder it is given the first time. `zudev_git_add` stands for `git add` on a private
// index (GIT_INDEX_FILE): it leaves submodules unasked. When the folder of `directoryWord` cannot
// be entered or its repository is refused, the script ends there (status 1) with a line that
// readableGitFailure reads. Lines end in line feeds; what follows starts on a line of its own.
QString ownGitPrelude(const QString& directoryWord);

// Enters `directory` (or ends the script as the prelude does for a folder it cannot enter), then
// the prelude for it.
QString ownGitFolderPrelude(const QString& directory);

// A script that runs git with `args` in `directory` through ownGitPrelude; its status is git's.
// `beforeGit` (e.g. a printf of an output marker followed by " && ") comes just before git.
QString ownGitScript(const QString& directory, const QStringList& args, const QString& beforeGit = QString());

// `output` of a failed run of the app's git in `directory`, in French words the user can act on
// where it says that the folder cannot be entered ("Dossier introuvable : …"), that the
// repository was refused, or that git refuses a folder another user owns (git's refusal
// itself stays); any other output as it is.
QString readableGitFailure(const QString& output, const QString& directory);
// Whether `text`, made by readableGitFailure for `directory`, says that the folder or its
// repository cannot be used at all, rather than what one git command found there.
bool saysRepositoryUnusable(const QString& text, const QString& directory);
