/*
 * Turns the text of a diff into display lines, colours their code, pairs them into side-by-side
 * rows and collects the figures a view needs about them. parseDiffDisplayLines comes first; its
 * lines go through highlightDiffCodeLines for token runs and through splitDiffRows for the split
 * layout. Rows copy their lines, so colours must be added before splitting to appear there. Hunk
 * positions and omission counts are indexes into one particular list, unified or split, and do not
 * carry over to the other.
 */
#include "code/DiffPresentation.h"

#include <QtConcurrent/QtConcurrentRun>

#include "code/ProjectCommands.h"
#include "code/SourceCodeView.h"

#include <QRegularExpression>

namespace {

using Kind = DiffDisplayLine::Kind;

// Metadata that git writes before the first hunk of a file.
bool isFileMetadata(QStringView line)
{
    // These prefixes may be tested only outside a hunk: within one, "--- x" is the deletion of the
    // line "-- x".
    static constexpr QStringView prefixes[] = {
        u"diff --git ", u"index ",       u"--- ",          u"+++ ",       u"new file mode ", u"deleted file mode ",
        u"old mode ",   u"new mode ",    u"similarity index ", u"rename from ", u"rename to ",
    };
    return std::any_of(std::begin(prefixes), std::end(prefixes), [&](QStringView p) { return line.startsWith(p); });
}

struct HunkStart {
    qint64 oldStart;
    qint64 newStart;
};

std::optional<HunkStart> hunkStart(QStringView line)
{
    // This cheap test spares most lines the regular expression. For "@@ -10,3 +12,4 @@" the result
    // is 10 and 12; the lengths after the commas are optional and not kept.
    if (!line.startsWith(u"@@")) return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral(R"(^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch()) return std::nullopt;
    bool oldOK = false, newOK = false;
    const qint64 oldStart = match.capturedView(1).toLongLong(&oldOK);
    const qint64 newStart = match.capturedView(2).toLongLong(&newOK);
    if (!oldOK || !newOK) return std::nullopt; // out of range, or digits of another script
    return HunkStart{oldStart, newStart};
}

// The new-file start of a hunk header ("@@ -a,b +c,d @@"), read from its first "+" word.
std::optional<qint64> newStartOfHeading(QStringView heading)
{
    for (QStringView word : heading.tokenize(u' ', Qt::SkipEmptyParts)) {
        if (!word.startsWith(u'+')) continue;
        // "+12,4" loses its sign, then the comma and what follows, leaving "12".
        word = word.sliced(1);
        if (const qsizetype comma = word.indexOf(u','); comma >= 0) word.truncate(comma);
        return parseDecimalInteger(word);
    }
    return std::nullopt;
}

// Adds the hunk entry of `index` (when its start reads) and keeps the last numbered new line.
class OmissionCounter {
public:
    void hunk(qsizetype index, QStringView heading)
    {
        if (const std::optional<qint64> start = newStartOfHeading(heading))
            m_counts.insert(index, std::max<qint64>(0, *start - m_lastNew - 1));
    }
    void numbered(std::optional<qint64> newNumber)
    {
        // Lines without a new number, such as deletions, leave the last one standing.
        if (newNumber) m_lastNew = *newNumber;
    }
    QHash<qsizetype, qint64> counts() const { return m_counts; }

private:
    QHash<qsizetype, qint64> m_counts;
    qint64 m_lastNew = 0;
};

} // namespace

QList<DiffDisplayLine> parseDiffDisplayLines(const QString& diff)
{
    QList<QStringView> pieces = QStringView(diff).split(u'\n');
    // A final newline leaves an empty last piece, which is no line of the diff. Splitting always
    // yields at least one piece, so last() is valid even for an empty diff.
    if (pieces.last().isEmpty()) pieces.removeLast();

    QList<DiffDisplayLine> lines;
    lines.reserve(pieces.size());
    std::optional<qint64> oldCounter, newCounter;
    bool newFile = false;
    for (const QStringView piece : pieces) {
        if (piece == u"--- /dev/null") newFile = true;
        // The counters are set by the first hunk header and never cleared, so metadata is skipped
        // only before it.
        const bool inHunk = oldCounter || newCounter;
        if (!inHunk && isFileMetadata(piece)) continue;

        if (const std::optional<HunkStart> start = hunkStart(piece)) {
            // A wholly new file reads as its added lines, without a hunk line above them.
            if (!(newFile && lines.isEmpty() && start->oldStart == 0 && start->newStart == 1))
                lines.append(DiffDisplayLine{Kind::hunk, piece.toString(), std::nullopt, std::nullopt, std::nullopt});
            oldCounter = start->oldStart;
            newCounter = start->newStart;
            continue;
        }
        // The first character is the marker (+, - or space), not code.
        const QString code = piece.isEmpty() ? QString() : piece.sliced(1).toString();
        if (piece.startsWith(u'+') && newCounter) {
            // Numbers are taken before counting on. After "@@ -10,2 +12,2 @@" a context line gets
            // 10 and 12, a deletion then 11 and an addition 13.
            lines.append(DiffDisplayLine{Kind::addition, code, std::nullopt, (*newCounter)++, std::nullopt});
        } else if (piece.startsWith(u'-') && oldCounter) {
            lines.append(DiffDisplayLine{Kind::deletion, code, (*oldCounter)++, std::nullopt, std::nullopt});
        } else if (piece.startsWith(u' ') && oldCounter && newCounter) {
            lines.append(DiffDisplayLine{Kind::context, code, (*oldCounter)++, (*newCounter)++, std::nullopt});
        } else {
            lines.append(DiffDisplayLine{Kind::header, piece.toString(), std::nullopt, std::nullopt, std::nullopt});
        }
    }
    return lines;
}

QList<DiffDisplayLine> highlightDiffCodeLines(QList<DiffDisplayLine> lines, const QString& filename)
{
    // Line i of each side's text is display line i (empty where the line is not on that side).
    const QList<DiffDisplayLine>& source = lines; // read from two threads: never detached
    auto sideText = [&](bool newSide) {
        QString text;
        for (qsizetype i = 0; i < source.size(); ++i) {
            if (i > 0) text += u'\n';
            const Kind kind = source[i].kind;
            // Lines missing from this side still contribute their newline, which keeps line i of
            // the text at display line i.
            if (kind == Kind::context || kind == (newSide ? Kind::addition : Kind::deletion)) text += source[i].text;
        }
        return text;
    };
    // The two sides colour at once; a long diff's sides are the bulk of its opening time.
    QFuture<StyledText> oldFuture = QtConcurrent::run([&] { return highlightedCode(sideText(false), filename, false); });
    const StyledText newSide = highlightedCode(sideText(true), filename, false);
    // Waits for the other thread, which reads the lines through a reference. The loop below writes
    // to them, so it must not start earlier.
    const StyledText oldSide = oldFuture.result();

    // Taken by value: a list handed over as a temporary is filled in place, not copied.
    qsizetype oldOffset = 0, newOffset = 0;
    for (DiffDisplayLine& line : lines) {
        const bool onOld = line.kind == Kind::context || line.kind == Kind::deletion;
        const bool onNew = line.kind == Kind::context || line.kind == Kind::addition;
        // Headers, hunk lines and empty lines get no styled text. A context line is on both sides
        // and takes the new side's runs.
        if ((onOld || onNew) && !line.text.isEmpty()) {
            // The slice's text is the line's own text; only its runs come from the side.
            line.styledText = StyledText{line.text, onNew ? newSide.runsIn(newOffset, line.text.size())
                                                          : oldSide.runsIn(oldOffset, line.text.size())};
        }
        // Follows the layout of sideText: the 1 is the newline, present even where the line is
        // not. After a context line "ab" and a deletion "xyz", the old offset is 3 + 4 = 7 and the
        // new one 3 + 1 = 4.
        oldOffset += (onOld ? line.text.size() : 0) + 1;
        newOffset += (onNew ? line.text.size() : 0) + 1;
    }
    return lines;
}

QList<SplitDiffRow> splitDiffRows(const QList<DiffDisplayLine>& lines)
{
    QList<SplitDiffRow> rows;
    rows.reserve(lines.size());
    // Pointers into the caller's list, which stays unchanged for the whole call; the rows receive
    // copies.
    QList<const DiffDisplayLine*> deletions, additions;
    auto flush = [&] {
        // Pairs the queued changes by position. Three deletions and one addition make three rows,
        // the last two with an empty new side.
        const qsizetype count = std::max(deletions.size(), additions.size());
        for (qsizetype i = 0; i < count; ++i) {
            SplitDiffRow row;
            if (i < deletions.size()) row.oldLine = *deletions[i];
            if (i < additions.size()) row.newLine = *additions[i];
            rows.append(std::move(row));
        }
        deletions.clear();
        additions.clear();
    };
    for (const DiffDisplayLine& line : lines) {
        switch (line.kind) {
        case Kind::context:
            // Queued changes come before this line in the diff, so their rows have to be written
            // first.
            flush();
            rows.append(SplitDiffRow{line, line, std::nullopt});
            break;
        case Kind::addition: additions.append(&line); break;
        case Kind::deletion: deletions.append(&line); break;
        case Kind::header:
        case Kind::hunk:
            flush();
            rows.append(SplitDiffRow{std::nullopt, std::nullopt, line.text});
            break;
        }
    }
    // A diff that ends in changes still has them queued.
    flush();
    return rows;
}

DiffPresentationMetrics::DiffPresentationMetrics(const QList<DiffDisplayLine>& lines, const QList<SplitDiffRow>& splitRows)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        unifiedMaxColumns = std::max(unifiedMaxColumns, displayColumns(lines[i].text));
        if (lines[i].kind == Kind::hunk) unifiedHunks.append(i);
    }
    for (qsizetype i = 0; i < splitRows.size(); ++i) {
        const SplitDiffRow& row = splitRows[i];
        if (row.oldLine) splitMaxColumns = std::max(splitMaxColumns, displayColumns(row.oldLine->text));
        if (row.newLine) splitMaxColumns = std::max(splitMaxColumns, displayColumns(row.newLine->text));
        // Split rows hold file headers and hunk lines alike as headings; the "@@" tells them
        // apart.
        if (row.heading && row.heading->startsWith(u"@@")) splitHunks.append(i);
    }
    unifiedOmissions = diffOmissionCounts(lines);
    splitOmissions = splitDiffOmissionCounts(splitRows);
}

QHash<qsizetype, qint64> diffOmissionCounts(const QList<DiffDisplayLine>& lines)
{
    OmissionCounter counter;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == Kind::hunk) counter.hunk(i, lines[i].text);
        counter.numbered(lines[i].newNumber);
    }
    return counter.counts();
}

QHash<qsizetype, qint64> splitDiffOmissionCounts(const QList<SplitDiffRow>& rows)
{
    OmissionCounter counter;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const SplitDiffRow& row = rows[i];
        if (row.heading && row.heading->startsWith(u"@@")) counter.hunk(i, *row.heading);
        // A deletion has no new number, so a row with only an old side leaves the counter as it
        // was.
        if (row.newLine && row.newLine->newNumber) counter.numbered(row.newLine->newNumber);
        else if (row.oldLine) counter.numbered(row.oldLine->newNumber);
    }
    return counter.counts();
}

QColor diffRowBackground(DiffDisplayLine::Kind kind, bool dark)
{
    switch (kind) {
    // The dark colours are opaque; the light ones have an alpha of qRound(25.5) = 26 and let what
    // lies beneath show through.
    case Kind::addition: return dark ? QColor(41, 51, 37) : QColor(4, 184, 76, qRound(0.1 * 255));
    case Kind::deletion: return dark ? QColor(57, 36, 35) : QColor(250, 66, 62, qRound(0.1 * 255));
    default: return Qt::transparent;
    }
}
