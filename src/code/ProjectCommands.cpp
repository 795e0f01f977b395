/*
 * Runs git and shell scripts in a project folder, locally or over ssh, and tidies and parses their
 * text. Remote commands print a marker line once the folder is entered, and cleanRemoteCodeOutput
 * drops everything up to it, such as login chatter. gitCommand does that cleaning itself and needs
 * no marker locally, whereas runProjectScript returns raw output that its caller must clean.
 */
#include "code/ProjectCommands.h"

#include <QProcessEnvironment>

namespace {

const QString invalidAliasText = QStringLiteral("Alias SSH invalide");
constexpr double remoteGitMinimumTimeout = 15;
constexpr int sshConnectTimeout = 8;

QString markerLine()
{
    return zudevOutputMarker.toString() + u'\n';
}

ShortRunResult runRemote(const QString& alias, const QString& command, double timeout, qint64 outputLimit = 0,
                         OutputText text = OutputText::utf8)
{
    // A malformed alias never reaches the ssh command line; the caller gets status -1 and a
    // message instead.
    if (!validSSHAlias(alias)) return {-1, invalidAliasText};
    return runShort(QStringLiteral("/usr/bin/ssh"), zudevSSHArguments(alias, command, false, sshConnectTimeout, true, true),
                    std::nullopt, timeout, std::nullopt, outputLimit, text);
}

// Lines of ssh-client chatter that may precede a remote command's own output.
bool isNoiseLine(QStringView line)
{
    return line.startsWith(u"version mismatch: client ") || line.startsWith(u"download v")
        || line == u"Direct connections disabled.";
}

} // namespace

ShortRunResult gitCommand(const Host& host, const QString& directory, const QStringList& args, double timeout,
                          qint64 outputLimit, OutputText text)
{
    if (!host.sshAlias) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The C locale keeps git's messages untranslated; the rest of the environment is passed
        // on. The remote command sets the same variable inline.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        return runShort(QStringLiteral("/usr/bin/git"), QStringList{QStringLiteral("-C"), directory} + args,
                        environment, timeout, std::nullopt, outputLimit, text);
    }
    // The steps are chained with &&, so a failed cd prints no marker and runs no git.
    QString command = QStringLiteral("cd ") + shellQuoted(directory)
        + QStringLiteral(" && printf '__ZUDEV_OUTPUT__\\n' && LC_ALL=C git");
    for (const QString& arg : args) command += u' ' + shellQuoted(arg);
    // A timeout of 5 is raised to 15, one of 30 stays.
    ShortRunResult result = runRemote(*host.sshAlias, command, std::max(timeout, remoteGitMinimumTimeout), outputLimit, text);
    // After a failure the output is a message, not a list of names, so it is trimmed even if
    // fileNames was asked for.
    result.output = cleanRemoteCodeOutput(result.output, result.status == 0 ? text : OutputText::utf8);
    return result;
}

QString cleanRemoteCodeOutput(const QString& output, OutputText text)
{
    if (const qsizetype marker = output.indexOf(markerLine()); marker >= 0) {
        const QString payload = output.sliced(marker + zudevOutputMarker.size() + 1);
        // File names stay untouched because a name may itself begin or end with a line break.
        return text == OutputText::fileNames ? payload : trimmedLineBreaks(payload);
    }

    // Lines end at a line feed, except one that closes a CR LF pair: that pair is one character.
    QStringList kept;
    qsizetype start = 0;
    // Runs one step past the last character so that a final line without a line feed is kept too.
    for (qsizetype i = 0; i <= output.size(); ++i) {
        const bool end = i == output.size();
        if (!end && (output[i] != u'\n' || (i > 0 && output[i - 1] == u'\r'))) continue;
        const QStringView line = QStringView(output).sliced(start, i - start);
        if (!isNoiseLine(line)) kept << line.toString();
        start = i + 1;
    }
    return trimmedLineBreaks(kept.join(u'\n'));
}

// The payload follows the printf directly, so it must bring its own connector, such as a leading "
// && ".
QString projectScript(const QString& directory, const QString& payload)
{
    return QStringLiteral("cd ") + shellQuoted(directory) + QStringLiteral(" && printf '__ZUDEV_OUTPUT__\\n'") + payload;
}

ShortRunResult runProjectScript(const Host& host, const QString& script, double localTimeout, double remoteTimeout,
                                OutputText text)
{
    if (host.sshAlias) return runRemote(*host.sshAlias, script, remoteTimeout, 0, text);
    return runShort(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, std::nullopt, localTimeout, std::nullopt, 0, text);
}

bool isGitObjectID(QStringView text)
{
    // Lengths between SHA-1's 40 digits and SHA-256's 64 pass as well; upper-case digits do not.
    if (text.size() < 40 || text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// Accepts an optional sign and then digits only. A lone "-", which git's numstat prints for binary
// files, gives none.
std::optional<qint64> parseDecimalInteger(QStringView text)
{
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text[0] == u'-';
    if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+')) ++i;
    if (i == text.size()) return std::nullopt;
    quint64 magnitude = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const quint64 digit = c - u'0';
        // Tested before multiplying, so magnitude cannot wrap. For a positive number,
        // 922337203685477580 may still take a 7 but not an 8.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The magnitude of the smallest qint64 has no positive counterpart, so it is returned directly
    // instead of being negated.
    if (negative) return magnitude == quint64(std::numeric_limits<qint64>::max()) + 1
                             ? std::numeric_limits<qint64>::min()
                             : -qint64(magnitude);
    return qint64(magnitude);
}
