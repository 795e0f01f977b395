#include "code/source/FilePreview.h"

#include "code/source/SourceCodeView.h"
#include "code/workspace/ProjectCommands.h"
#include "platform/FileNames.h"
#include "platform/Paths.h"
#include "runtime/OwnGit.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString invalidPathText = QStringLiteral("Chemin de fichier invalide");
const QString unreadableText = QStringLiteral("Lecture impossible");
constexpr double gitTimeout = 6;
constexpr double remoteReadTimeout = 15;

// "." components removed and each ".." cancelling the one before it (none above the root);
// symbolic links are not resolved.
QString standardizedPath(const QString& path)
{
    QStringList components;
    for (const QStringView component : QStringView(path).split(u'/', Qt::SkipEmptyParts)) {
        if (component == u".") continue;
        if (component == u"..") {
            if (!components.isEmpty()) components.removeLast();
            continue;
        }
        components.append(component.toString());
    }
    return u'/' + components.join(u'/');
}

// Only a regular file is read: a FIFO, socket or device would block the reading thread or act
// on the device. `location` is resolved already, so a link found there now was swapped in since
// and is refused. The open does not block, and the check is repeated on the opened file.
std::optional<QByteArray> readRegularFile(const QString& location, qint64 limit)
{
    const QByteArray native = fileNameBytes(location);
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    QByteArray bytes;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        bytes.resize(qsizetype(std::min<qint64>(limit, std::max<qint64>(status.st_size, 0))));
        qsizetype filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled += got;
        }
        bytes.truncate(filled);
    } else {
        ::close(fd);
        return std::nullopt;
    }
    ::close(fd);
    return bytes;
}

// At most `limit` bytes of the file.
ShortRunResult readFile(const Host& host, const QString& directory, const QString& path,
                        qint64 limit = filePreviewByteLimit)
{
    if (host.sshAlias) {
        // The remote shell resolves the path's links as the local read does and reads the
        // result only inside the folder. A path that does not exist (nor as a dangling link)
        // is handed to head as it is, for head's own message.
        const QString quoted = shellQuoted(path);
        const QString script = projectScript(
            directory, QStringLiteral(" && root=$(pwd -P) && if real=$(readlink -f -- %1 2>/dev/null)"
                                      " && case \"$real\" in \"${root%/}\"/*) true;; *) false;; esac;"
                                      " then head -c %2 -- \"$real\";"
                                      " elif [ -e %1 ] || [ -L %1 ]; then printf '%3'; exit 1;"
                                      " else head -c %2 -- %1; fi")
                           .arg(quoted, QString::number(limit), unreadableText));
        ShortRunResult result = runProjectScript(host, script, remoteReadTimeout, remoteReadTimeout);
        result.output = cleanRemoteCodeOutput(result.output);
        if (result.status != 0) result.output = readableGitFailure(result.output, directory);
        return result;
    }
    const QString root = standardizedPath(directory);
    const QString location = standardizedPath(directory + u'/' + path);
    // Inside the folder, never the folder itself (an empty path, or one that climbs back to it).
    if (!location.startsWith(root == u"/" ? root : root + u'/')) return {-1, invalidPathText};
    // Links are followed only while they stay in the folder: a project may hold one to a key.
    const std::optional<QString> real = canonicalPathInside(location, root);
    if (!real) return {-1, unreadableText};
    const std::optional<QByteArray> bytes = readRegularFile(*real, limit);
    if (!bytes) return {-1, unreadableText};
    return {0, QString::fromUtf8(*bytes)};
}

// The new side's name in a diff header, quoted in git's manner when it holds a control
// character, a quote or a backslash: a line feed in a file's name must not end the header
// and start lines of the diff.
QString diffHeaderName(const QString& path)
{
    const QString name = QStringLiteral("b/") + path;
    const auto special = [](QChar c) { return c < u' ' || c == u'\x7f' || c == u'"' || c == u'\\'; };
    if (std::none_of(name.cbegin(), name.cend(), special)) return name;
    static constexpr char16_t letters[] = u"abtnvfr"; // \a (7) to \r (13)
    QString quoted(1, u'"');
    for (const QChar c : name) {
        if (!special(c)) quoted += c;
        else if (c == u'"' || c == u'\\') quoted += u'\\' + QString(c);
        else if (c >= u'\a' && c <= u'\r') quoted += u'\\' + QString(QChar(letters[c.unicode() - 7]));
        else quoted += u'\\' + QString::number(c.unicode(), 8).rightJustified(3, u'0');
    }
    return quoted + u'"';
}

bool looksBinary(const QString& text)
{
    return text.contains(QChar(0)) || text.contains(QChar::ReplacementCharacter);
}

} // namespace

ShortRunResult previewDiffCommand(const Host& host, const QString& directory, const QStringList& args, double timeout)
{
    ShortRunResult result = gitCommand(host, directory, args, timeout, diffPreviewByteLimit);
    if (!result.outputCut) return result;
    // Whole lines only, then the note as a line of its own (a header line of the diff).
    const qsizetype lastBreak = result.output.lastIndexOf(u'\n');
    return {0, result.output.first(std::max<qsizetype>(lastBreak, 0))
                   + QStringLiteral("\n… Diff trop volumineux : seuls les 2 premiers Mo sont affichés.")};
}

ChangedFileRead readChangedFile(const Host& host, const QString& directory, const ChangedFile& file)
{
    if (file.status.isEmpty()) {
        const ShortRunResult read = readFile(host, directory, file.path);
        return {read.status, read.output, false};
    }
    if (file.status == u"??" || file.status.contains(u'A')) {
        const ShortRunResult read = readFile(host, directory, file.path);
        if (read.status != 0) return {read.status, read.output, false};
        if (looksBinary(read.output)) return {0, QStringLiteral("Fichier binaire ou non UTF-8 : ") + visibleFileName(file.path), false};
        return {0, newFileDiff(file.path, read.output), true};
    }

    const QStringList path{QStringLiteral("--"), file.path};
    // The diff against HEAD first: whether HEAD exists is asked only when it fails, which saves
    // a process on every preview of a repository with commits.
    const ShortRunResult diff = previewDiffCommand(host, directory, QStringList{QStringLiteral("diff"), QStringLiteral("HEAD")} + path, gitTimeout);
    if (diff.status == 0 ||
        gitCommand(host, directory, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("HEAD")}, gitTimeout)
                .status == 0)
        return {diff.status, diff.output, true};
    // No commit yet: what is staged, then what is not.
    const ShortRunResult staged =
        previewDiffCommand(host, directory, QStringList{QStringLiteral("diff"), QStringLiteral("--cached")} + path, gitTimeout);
    if (staged.status != 0) return {staged.status, staged.output, true};
    const ShortRunResult unstaged = previewDiffCommand(host, directory, QStringList{QStringLiteral("diff")} + path, gitTimeout);
    QStringList parts;
    for (const QString& part : {staged.output, unstaged.output})
        if (!part.isEmpty()) parts << part;
    return {unstaged.status, parts.join(u'\n'), true};
}

QString newFileDiff(const QString& path, const QString& contents)
{
    QList<QStringView> lines = QStringView(contents).split(u'\n');
    if (lines.last().isEmpty()) lines.removeLast();
    QString diff = QStringLiteral("--- /dev/null\n+++ ") + diffHeaderName(path) + QStringLiteral("\n@@ -0,0 +1,")
        + QString::number(lines.size()) + QStringLiteral(" @@\n");
    diff.reserve(diff.size() + contents.size() + 2 * lines.size() + 1);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) diff += u'\n';
        diff += u'+';
        diff += lines[i];
    }
    diff += u'\n';
    return diff;
}

FilePreview filePreview(int status, const QString& text, bool isDiff, const QString& path, const QString& header,
                        const PreviewStages& stages, const QList<qsizetype>& cuts)
{
    FilePreview preview;
    if (status != 0) {
        preview.display = QStringLiteral("Erreur : ") + text;
        preview.failed = true;
        preview.sourceMaxColumns = sourceDisplayMetrics(preview.display).maxColumns;
    } else {
        preview.display = header + text;
        if (isDiff) {
            DiffStage whole;
            if (stages) {
                preview.series = QUuid::createUuid();
                whole = buildDiffInStages(text, path, cuts, [&](const DiffStage& stage) {
                    FilePreview partial;
                    partial.display = preview.display;
                    partial.diffMetrics = DiffPresentationMetrics(stage.lines, stage.rows);
                    partial.diffLines = stage.lines;
                    partial.splitRows = stage.rows;
                    partial.series = preview.series;
                    partial.partial = true;
                    stages(partial);
                });
            } else {
                whole.lines = highlightDiffCodeLines(parseDiffDisplayLines(text), path);
                whole.rows = splitDiffRows(whole.lines);
            }
            if (!whole.continuesStages) preview.series = QUuid::createUuid(); // shown anew, not appended
            preview.diffMetrics = DiffPresentationMetrics(whole.lines, whole.rows);
            preview.diffLines = std::move(whole.lines);
            preview.splitRows = std::move(whole.rows);
        } else {
            preview.sourceMaxColumns = sourceDisplayMetrics(preview.display).maxColumns;
        }
    }
    preview.styled = highlightedCode(preview.display, path, isDiff);
    return preview;
}

std::optional<FilePreview> unreadableFilePreview(const Host& host, const QString& directory, const ChangedFile& file)
{
    // One byte is enough to know: a folder, a missing file or a refused path fails as the
    // whole read would, with the same text.
    const ShortRunResult read = readFile(host, directory, file.path, 1);
    if (read.status == 0) return std::nullopt;
    return filePreview(read.status, read.output, false, file.path);
}

FilePreview makeFilePreview(const Host& host, const QString& directory, const ChangedFile& file, const PreviewStages& stages)
{
    const ChangedFileRead read = readChangedFile(host, directory, file);
    const QString header = file.line ? QStringLiteral("Ligne %1 · %2\n\n").arg(*file.line).arg(visibleFileName(file.path)) : QString();
    return filePreview(read.status, read.text, read.isDiff, file.path, header, stages);
}
