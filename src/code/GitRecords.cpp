#include "code/GitRecords.h"

#include "code/ProjectCommands.h"

#include <QTextBoundaryFinder>

namespace {

// Offsets of the ends of the first `count` user-perceived characters of `text`; fewer when the
// text is shorter.
QList<qsizetype> characterEnds(const QString& text, int count)
{
    QList<qsizetype> ends;
    // Plain ASCII without a CR LF pair is one character per code unit, but the character after
    // the last counted one must be ASCII too (a combining mark would join its predecessor).
    const qsizetype probe = std::min<qsizetype>(text.size(), count + 1);
    bool simple = true;
    for (qsizetype i = 0; i < probe && simple; ++i)
        simple = text[i].unicode() < 0x80 && !(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n');
    if (simple) {
        for (qsizetype i = 1; i <= std::min<qsizetype>(text.size(), count); ++i) ends << i;
        return ends;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (ends.size() < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next <= 0) break;
        ends << next;
    }
    return ends;
}

} // namespace

QString ChangedFile::id() const
{
    return line ? path + u':' + QString::number(*line) : path;
}

QList<GitStatusEntry> parseGitStatusEntries(const QString& output)
{
    const QStringList pieces = output.split(QChar(0), Qt::SkipEmptyParts);
    QList<GitStatusEntry> entries;
    for (qsizetype index = 0; index < pieces.size();) {
        const QString& piece = pieces[index];
        const QList<qsizetype> ends = characterEnds(piece, 4);
        if (ends.size() < 4) {
            ++index;
            continue;
        }
        GitStatusEntry entry{piece.left(ends[1]), piece.mid(ends[2])};
        const bool hasOldPath = entry.status.contains(u'R') || entry.status.contains(u'C');
        entries << std::move(entry);
        index += hasOldPath ? 2 : 1;
    }
    return entries;
}

void forEachNumstatRecord(const QString& output,
                          const std::function<void(const QString& path, QStringView added, QStringView deleted)>& record)
{
    const QStringList pieces = output.split(QChar(0));
    for (qsizetype index = 0; index < pieces.size();) {
        const QString& piece = pieces[index];
        const qsizetype firstTab = piece.indexOf(u'\t');
        const qsizetype secondTab = firstTab < 0 ? -1 : piece.indexOf(u'\t', firstTab + 1);
        if (secondTab < 0) {
            ++index;
            continue;
        }
        QString path = piece.sliced(secondTab + 1);
        if (!path.isEmpty()) {
            ++index;
        } else {
            // A rename or copy: the old path and then the new path follow as pieces of their own.
            if (index + 2 >= pieces.size()) return;
            path = pieces[index + 2];
            index += 3;
        }
        if (path.isEmpty()) continue;
        record(path, QStringView(piece).first(firstTab), QStringView(piece).sliced(firstTab + 1, secondTab - firstTab - 1));
    }
}

LineCountMap parseGitNumstatZeroTerminated(const QString& output)
{
    LineCountMap counts;
    forEachNumstatRecord(output, [&](const QString& path, QStringView added, QStringView deleted) {
        const std::optional<qint64> additions = parseDecimalInteger(added);
        const std::optional<qint64> deletions = parseDecimalInteger(deleted);
        if (additions && deletions) counts.insert(path, {*additions, *deletions});
    });
    return counts;
}
