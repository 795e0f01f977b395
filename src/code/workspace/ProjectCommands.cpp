#include "code/workspace/ProjectCommands.h"

#include "runtime/OwnGit.h"

namespace {

const QString invalidAliasText = QStringLiteral("Alias SSH invalide");
constexpr double remoteGitMinimumTimeout = 15;
constexpr int sshConnectTimeout = 8;

QString markerLine()
{
    return zudevOutputMarker.toString() + u'\n';
}

QString markerPrintf()
{
    return QStringLiteral("printf '__ZUDEV_OUTPUT__\\n'");
}

// The marker on both streams, for a script whose standard error is read apart.
QString markerPrintfs()
{
    return markerPrintf() + QStringLiteral(" && ") + markerPrintf() + QStringLiteral(" >&2");
}

struct Launch {
    QString program;
    QStringList arguments;
};

// A script under sh, here or as the remote command of one ssh run: sh whatever the remote
// user's login shell is. The alias is checked by the caller.
Launch scriptLaunch(const Host& host, const QString& script)
{
    if (!host.sshAlias) return {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}};
    return {QStringLiteral("/usr/bin/ssh"),
            zudevSSHArguments(*host.sshAlias, QStringLiteral("sh -c ") + shellQuoted(script), false, sshConnectTimeout, true,
                              true)};
}

// Lines of ssh-client chatter that may precede a remote command's own output.
bool isNoiseLine(QStringView line)
{
    return line.startsWith(u"version mismatch: client ") || line.startsWith(u"download v")
        || line == u"Direct connections disabled.";
}

// What a stream of a script held after its marker (before it come ssh's and the remote login's
// words), its line breaks trimmed, the marker's own included; without one, minus ssh-client noise.
QString afterMarker(const QString& text)
{
    if (const qsizetype at = text.indexOf(zudevOutputMarker); at >= 0)
        return trimmedLineBreaks(text.sliced(at + zudevOutputMarker.size()));
    return cleanRemoteCodeOutput(text);
}

// A script run with its two streams apart, locally or over ssh (alias checked). `marked`: its
// standard output carries the marker line before its payload. The payload is what follows it;
// a run that succeeded has its warnings apart, a failed one has its messages as its output.
ShortRunResult runApart(const Host& host, const QString& directory, const QString& script, double localTimeout,
                        double remoteTimeout, bool marked, qint64 outputLimit, OutputText text)
{
    if (host.sshAlias && !validSSHAlias(*host.sshAlias)) return {-1, invalidAliasText};
    const Launch launch = scriptLaunch(host, script);
    const SeparateRunResult run = runShortSeparate(launch.program, launch.arguments, std::nullopt,
                                                   host.sshAlias ? remoteTimeout : localTimeout, std::nullopt, outputLimit, text);
    const QString errors = afterMarker(run.errorOutput);
    if (run.status == 0 || run.outputCut) {
        const QString output =
            marked ? cleanRemoteCodeOutput(run.output, run.status == 0 ? text : OutputText::utf8) : run.output;
        return {run.status, output, run.outputCut, errors};
    }
    const QString output = marked ? afterMarker(run.output) : run.output;
    const QString messages = errors.isEmpty() || output.isEmpty() ? errors + output : errors + u'\n' + output;
    return {run.status, readableGitFailure(messages, directory)};
}

} // namespace

ShortRunResult gitCommand(const Host& host, const QString& directory, const QStringList& args, double timeout,
                          qint64 outputLimit, OutputText text)
{
    if (!host.sshAlias) {
        ShortRunResult result =
            runApart(host, directory, ownGitScript(directory, args), timeout, timeout, false, outputLimit, text);
        // The shell is only the way in: a time-out is git's.
        if (result.status == -1 && !result.outputCut && result.output == u"Délai dépassé pour sh.")
            result.output = QStringLiteral("Délai dépassé pour git.");
        return result;
    }
    return runApart(host, directory, ownGitScript(directory, args, markerPrintfs() + QStringLiteral(" && ")), timeout,
                    std::max(timeout, remoteGitMinimumTimeout), true, outputLimit, text);
}

QString cleanRemoteCodeOutput(const QString& output, OutputText text)
{
    if (const qsizetype marker = output.indexOf(markerLine()); marker >= 0) {
        const QString payload = output.sliced(marker + zudevOutputMarker.size() + 1);
        return text == OutputText::fileNames ? payload : trimmedLineBreaks(payload);
    }

    // Lines end at a line feed, except one that closes a CR LF pair: that pair is one character.
    QStringList kept;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= output.size(); ++i) {
        const bool end = i == output.size();
        if (!end && (output[i] != u'\n' || (i > 0 && output[i - 1] == u'\r'))) continue;
        const QStringView line = QStringView(output).sliced(start, i - start);
        if (!isNoiseLine(line)) kept << line.toString();
        start = i + 1;
    }
    return trimmedLineBreaks(kept.join(u'\n'));
}

QString projectScript(const QString& directory, const QString& payload)
{
    return ownGitFolderPrelude(directory) + markerPrintf() + payload;
}

ShortRunResult runProjectScript(const Host& host, const QString& script, double localTimeout, double remoteTimeout,
                                OutputText text)
{
    if (host.sshAlias && !validSSHAlias(*host.sshAlias)) return {-1, invalidAliasText};
    const Launch launch = scriptLaunch(host, script);
    return runShort(launch.program, launch.arguments, std::nullopt, host.sshAlias ? remoteTimeout : localTimeout,
                    std::nullopt, 0, text);
}

ShortRunResult readProjectScript(const Host& host, const QString& directory, const QString& payload,
                                 double localTimeout, double remoteTimeout, OutputText text)
{
    return runApart(host, directory, ownGitFolderPrelude(directory) + markerPrintfs() + payload, localTimeout,
                    remoteTimeout, true, 0, text);
}

bool isGitObjectID(QStringView text)
{
    if (text.size() < 40 || text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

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
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative) return magnitude == quint64(std::numeric_limits<qint64>::max()) + 1
                             ? std::numeric_limits<qint64>::min()
                             : -qint64(magnitude);
    return qint64(magnitude);
}
