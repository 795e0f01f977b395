#include "code/workspace/GitRecords.h"

#include "code/workspace/ProjectCommands.h"


namespace {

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
        // Git writes two ASCII letters and a blank: counted in code units, a path that starts
        // with a combining mark keeps it rather than joining it to the blank.
        if (piece.size() < 4) {
            ++index;
            continue;
        }
        GitStatusEntry entry{piece.left(2), piece.mid(3)};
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
