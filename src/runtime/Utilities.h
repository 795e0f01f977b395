#pragma once

#include "model/AccountModels.h"
#include "model/Utilities.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <limits>
#include <optional>

// A selection as the text editor reports it: UTF-16 code units.
struct TextRange {
    // The "no selection" location.
    static constexpr qint64 notFound = std::numeric_limits<qint64>::max();

    qint64 location = 0;
    qint64 length = 0;
};

// Bytes of the UTF-8 form of `text` (a lone surrogate counts as its 3-byte replacement).
qint64 utf8ByteCount(QStringView text);

// `text` without line-break characters (LF, VT, FF, CR, NEL, U+2028, U+2029) at either end.
QString trimmedLineBreaks(const QString& text);

// Whether a paste is large enough (over 5,000 UTF-8 bytes) to become a text attachment,
// given a selection that still lies within the current text.
bool shouldAttachPastedText(const QString& current, TextRange selectedRange, const QString& pasted);

// ---- Short process runs ----

struct ShortRunResult {
    int status = 0; // the termination status; -1 when the program did not launch or timed out
    QString output; // standard output and error as written, line breaks trimmed at both ends
    bool outputCut = false; // stopped for writing more than the caller's limit; output is its start
    // Where standard error was read apart from an output that is parsed (the app's git, project
    // listings and searches): what a run that succeeded wrote there, its warnings.
    QString warnings = {};

    bool operator==(const ShortRunResult&) const = default;
};

// How a short run's output becomes text: as UTF-8 (bytes that are not UTF-8 become U+FFFD,
// line breaks trimmed at both ends), or, when the run succeeds, as a list of file names
// separated by NULs, kept whole: nothing trimmed, and bytes that are not UTF-8 kept as
// fileNameFromBytes keeps them.
enum class OutputText { utf8, fileNames };

// Runs `program` (an absolute path, no shell) to completion on the calling thread; never on the
// main thread. With `environment` the child gets exactly that environment; without `input` its
// standard input is /dev/null. Past `timeout` seconds the child, its descendants and its process
// group are killed and the result is (-1, "Délai dépassé pour <name>."). When the program has
// ended but a descendant keeps the output open, its real status comes back after a short wait.
// With an `outputLimit` (bytes), a program that writes more is stopped the same way and the
// result is (-1, the first `outputLimit` bytes, outputCut).
ShortRunResult runShort(const QString& program, const QStringList& arguments,
                        const std::optional<QProcessEnvironment>& environment, double timeout,
                        const std::optional<QByteArray>& input = std::nullopt, qint64 outputLimit = 0,
                        OutputText text = OutputText::utf8);

struct SeparateRunResult {
    int status = 0;      // as runShort's
    QString output;      // standard output alone, read as runShort reads its output
    QString errorOutput; // standard error alone, line breaks trimmed at both ends; the launch or time-out text
    bool outputCut = false; // as runShort's; output is the start of standard output

    bool operator==(const SeparateRunResult&) const = default;
};

// runShort with standard output and error read apart, for programs whose answer must not be
// mixed with what ssh itself says (a new host key, a banner) or with their own warnings.
SeparateRunResult runShortSeparate(const QString& program, const QStringList& arguments,
                                   const std::optional<QProcessEnvironment>& environment, double timeout,
                                   const std::optional<QByteArray>& input = std::nullopt, qint64 outputLimit = 0,
                                   OutputText text = OutputText::utf8);

// The first executable file named `name` in the user's ~/.local/bin and ~/.local/nodejs/bin,
// then /opt/homebrew/bin, /usr/local/bin, /usr/bin; the search path is not consulted.
std::optional<QString> executable(const QString& name);
// Those folders, in that order.
QStringList executableFolders();

// ---- SSH command lines ----

// The one builder of every ssh argument list (without the program): batch mode, no prompts,
// shared connections through a control socket in the caches folder, the cloud routes'
// concrete host, port, user and jump host, and `command` always last.
QStringList zudevSSHArguments(const QString& alias, const QString& command, bool tty, int connectTimeout,
                              bool keepAlive, bool multiplex);

// Checked before every remote operation, so an alias can never reach ssh as an option:
// not empty, not starting with "-", no white space or line break.
bool validSSHAlias(const QString& alias);

// One word of a remote shell command, in single quotes (it's → 'it'\''s').
QString shellQuoted(const QString& word);

// A remote path for a shell command: "~" and "~/…" expand the remote home, the rest stays literal.
QString remotePathExpression(const QString& path);

// "zudev-cloud-" + the route id in lower case without hyphens.
QString cloudSSHAlias(const QString& routeID);
// The routes shared through the cloud: "cloud-ssh-routes.json" under Application Support.
QString cloudSSHRoutesPath();

// ---- Agent environments and profiles ----

// The complete environment of a local agent process: this process's own, with the tool folders
// ahead of the search path, the sixteen provider variables removed, and RAVEV_HOME or
// CLAUDE_CONFIG_DIR on the account's profile (created, mode 0700).
QProcessEnvironment processEnvironment(const Account& account);

// The provider variables no local agent inherits.
const QStringList& providerEnvironmentVariables();

// The Ravev agent: the desktop application's copy, then the tool lookup of executable().
std::optional<QString> ravevExecutable();
// The folders ravevExecutable() looks in, in its order.
QStringList ravevExecutableFolders();
std::optional<QString> ravevExecutable(const QStringList& candidates, const std::optional<QString>& fallback);

// The Ravev agent's arguments for one of its account commands, its login kept in a file of the
// profile rather than the system's secret store: -c cli_auth_credentials_store="file", then `command`.
QStringList ravevFileCredentialArguments(const QStringList& command);

// "Credentials/ClaudeNoKeychain" under Application Support; its "security" links to /usr/bin/false.
QString claudeNoKeychainDirectory();

// The environment of the Claude agent on this machine, with the keychain tool shadowed, once
// "claude --version" has answered in it. Throws ZudevError::processFailed.
QProcessEnvironment claudeLocalSetupEnvironment(const Account& account);
// The same with the account's stored token; throws when none is stored.
QProcessEnvironment claudeLocalEnvironment(const Account& account);

// "~/.zudev/profiles/<id>/<provider folder>" on a remote machine.
QString remoteProfileDirectory(const Account& account);
// A shell snippet that creates the remote profile folders, each mode 700.
QString remoteProfileSetupCommand(const Account& account);
// An "env -u …" prefix that unsets the provider variables remotely and points the agent at its
// profile; for a Claude account with a stored token, a shell assignment before it reads the
// token from the uploaded file (the token itself never appears in a command). With `handOver`,
// the shell is replaced by the agent ("exec", placed after that assignment).
QString remoteProviderEnvironment(const Account& account, bool handOver = false);
// The whole remote shell command that runs the Ravev agent with `arguments`.
QString remoteRavevCommand(const Account& account, const QStringList& arguments);

// ---- Credentials on remote hosts ----
// Each is one ssh run (batch mode, connect time-out 8 s, shared connection); the secret travels
// on ssh's standard input only and is written remotely through a private temporary file, mode
// 600, in the account's remote profile. They block: background work only. Throw ZudevError
// (OpenRouterError for the local key's own problems).

// Copies the local profile's auth.json when the remote one is missing or empty.
void ensureRemoteRavevAuthentication(const Account& account, const QString& alias,
                                     const QString& sshExecutable = QStringLiteral("/usr/bin/ssh"),
                                     const std::optional<QProcessEnvironment>& aliasEnvironment = std::nullopt);
// Replaces the remote oauth-token with the stored token; nothing happens without one.
void ensureRemoteClaudeAuthentication(const Account& account, const QString& alias,
                                      const QString& sshExecutable = QStringLiteral("/usr/bin/ssh"),
                                      const std::optional<QProcessEnvironment>& aliasEnvironment = std::nullopt);
// Uploads the local OpenRouter key.
void ensureRemoteOpenRouterAuthentication(const Account& account, const QString& alias);
void uploadRemoteOpenRouterCredential(const QByteArray& credential, const Account& account, const QString& alias,
                                      const QString& sshExecutable = QStringLiteral("/usr/bin/ssh"),
                                      const std::optional<QProcessEnvironment>& sshEnvironment = std::nullopt);
// Deletes the remote oauth-token and the agent's own .credentials.json; missing files are fine.
void removeRemoteClaudeAuthentication(const Account& account, const QString& alias,
                                      const QString& sshExecutable = QStringLiteral("/usr/bin/ssh"),
                                      const std::optional<QProcessEnvironment>& aliasEnvironment = std::nullopt);
void removeRemoteOpenRouterAuthentication(const Account& account, const QString& alias);
