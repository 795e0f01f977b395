#pragma once

#include "model/AccountModels.h"
#include "runtime/Utilities.h"

#include <QString>
#include <QStringList>

// Every reader of a project folder goes through these: a shell script on this machine, or one ssh
// run of a script under the remote sh that prints the output marker before its payload. Their git
// is the app's own (runtime/OwnGit.h): nothing the repository's configuration names runs. They
// block (background tasks only), keep no state and never throw: a command that did not run to
// completion comes back as (-1, text).

// Printed before a remote payload so that whatever ssh or the remote login writes first is cut away.
inline constexpr QStringView zudevOutputMarker = u"__ZUDEV_OUTPUT__";

// git with `args` in `directory` on `host`. Remote commands get at least 15 s and cleaned output.
// Git runs in the C locale, so the outputs we read do not follow the user's language. Its
// standard error is read apart: a run that succeeds returns what git printed (and its warnings
// apart), a failed one its messages, in French where they say that the folder is gone, that the
// repository is refused or that git refuses a folder another user owns (readableGitFailure).
// With an `outputLimit` (bytes) a longer output stops git and comes back cut (see runShort). A
// listing of file names (`-z`) is read as OutputText::fileNames.
ShortRunResult gitCommand(const Host& host, const QString& directory, const QStringList& args, double timeout,
                          qint64 outputLimit = 0, OutputText text = OutputText::utf8);

// The payload after the first marker line, or, without one, the text minus known ssh-client noise;
// line breaks trimmed at both ends either way, except at the start of a listing of file names
// after its marker line (`text`), whose first name may begin with one.
QString cleanRemoteCodeOutput(const QString& output, OutputText text = OutputText::utf8);

// Enters <folder>, readies the app's own git for it and prints the marker line, followed by
// `payload` (which starts with " && " or " | "). A folder that cannot be entered or a refused
// repository ends the script before the marker, with a line readableGitFailure reads.
QString projectScript(const QString& directory, const QString& payload);

// Runs a shell script with sh -c: locally, or as the remote command of one ssh run (alias checked,
// (-1, "Alias SSH invalide") when refused). The output is returned raw.
ShortRunResult runProjectScript(const Host& host, const QString& script, double localTimeout, double remoteTimeout,
                                OutputText text = OutputText::utf8);

// projectScript(directory, payload) run as runProjectScript runs it, for an output that is
// parsed: standard error is read apart (the marker is printed on both). Returns the payload, and
// on success what the script wrote on standard error as its warnings; on failure its messages,
// read by readableGitFailure.
ShortRunResult readProjectScript(const Host& host, const QString& directory, const QString& payload,
                                 double localTimeout, double remoteTimeout, OutputText text = OutputText::utf8);

// A git object id as both hash formats write it: 40 to 64 lower-case hexadecimal digits.
bool isGitObjectID(QStringView text);

// An optional sign and decimal digits, nothing else, within 64 bits.
std::optional<qint64> parseDecimalInteger(QStringView text);
