#include "code/diff/DiffPresentation.h"

#include <QtConcurrent/QtConcurrentRun>

#include "code/source/SourceCodeView.h"
#include "code/workspace/ProjectCommands.h"

#include <QRegularExpression>
#include <limits>

namespace {

using Kind = DiffDisplayLine::Kind;

// Metadata that git writes before the first hunk of a file.
bool isFileMetadata(QStringView line)
{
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
        // A line that only looks like a hunk's may claim a negative start, whose distance
        // would not fit: it hides nothing.
        const std::optional<qint64> start = newStartOfHeading(heading);
        if (start && *start >= 0) m_counts.insert(index, std::max<qint64>(0, *start - m_lastNew - 1));
    }
    void numbered(std::optional<qint64> newNumber)
    {
        if (newNumber) m_lastNew = *newNumber;
    }
    QHash<qsizetype, qint64> counts() const { return m_counts; }

private:
    QHash<qsizetype, qint64> m_counts;
    qint64 m_lastNew = 0;
};

// The counter's number for this line, and the counter moves on. A hunk header can claim any
// start: a counter at the 64-bit limit numbers no further line.
std::optional<qint64> takeNumber(std::optional<qint64>& counter)
{
    const std::optional<qint64> number = counter;
    if (counter) counter = *counter < std::numeric_limits<qint64>::max() ? std::optional(*counter + 1) : std::nullopt;
    return number;
}

} // namespace

void DiffLineParser::add(QStringView piece)
{
    if (piece == u"--- /dev/null") m_newFile = true;
    const bool inHunk = m_oldCounter || m_newCounter;
    if (!inHunk && isFileMetadata(piece)) return;

    if (const std::optional<HunkStart> start = hunkStart(piece)) {
        // A wholly new file reads as its added lines, without a hunk line above them.
        if (!(m_newFile && m_lines.isEmpty() && start->oldStart == 0 && start->newStart == 1))
            m_lines.append(DiffDisplayLine{Kind::hunk, piece.toString(), std::nullopt, std::nullopt, std::nullopt});
        m_oldCounter = start->oldStart;
        m_newCounter = start->newStart;
        return;
    }
    const QString code = piece.isEmpty() ? QString() : piece.sliced(1).toString();
    if (piece.startsWith(u'+') && m_newCounter) {
        m_lines.append(DiffDisplayLine{Kind::addition, code, std::nullopt, takeNumber(m_newCounter), std::nullopt});
    } else if (piece.startsWith(u'-') && m_oldCounter) {
        m_lines.append(DiffDisplayLine{Kind::deletion, code, takeNumber(m_oldCounter), std::nullopt, std::nullopt});
    } else if (piece.startsWith(u' ') && m_oldCounter && m_newCounter) {
        const std::optional<qint64> oldNumber = takeNumber(m_oldCounter);
        m_lines.append(DiffDisplayLine{Kind::context, code, oldNumber, takeNumber(m_newCounter), std::nullopt});
    } else {
        m_lines.append(DiffDisplayLine{Kind::header, piece.toString(), std::nullopt, std::nullopt, std::nullopt});
    }
}

QList<DiffDisplayLine> parseDiffDisplayLines(const QString& diff)
{
    QList<QStringView> pieces = QStringView(diff).split(u'\n');
    if (pieces.last().isEmpty()) pieces.removeLast();
    DiffLineParser parser;
    for (const QStringView piece : std::as_const(pieces)) parser.add(piece);
    return parser.takeLines();
}

QList<DiffDisplayLine> highlightDiffCodeLines(QList<DiffDisplayLine> lines, const QString& filename)
{
    const qsizetype count = lines.size();
    return highlightDiffCodeLines(std::move(lines), filename, count, count);
}

QList<DiffDisplayLine> highlightDiffCodeLines(QList<DiffDisplayLine> lines, const QString& filename, qsizetype oldEnd,
                                              qsizetype newEnd)
{
    oldEnd = std::min(oldEnd, lines.size());
    newEnd = std::min(newEnd, lines.size());
    // Line i of each side's text is display line i (empty where the line is not on that side).
    const QList<DiffDisplayLine>& source = lines; // read from two threads: never detached
    auto sideText = [&](bool newSide) {
        QString text;
        const qsizetype end = newSide ? newEnd : oldEnd;
        for (qsizetype i = 0; i < end; ++i) {
            if (i > 0) text += u'\n';
            const Kind kind = source[i].kind;
            if (kind == Kind::context || kind == (newSide ? Kind::addition : Kind::deletion)) text += source[i].text;
        }
        return text;
    };
    // The two sides colour at once; a long diff's sides are the bulk of its opening time.
    QFuture<StyledText> oldFuture = QtConcurrent::run([&] { return highlightedCode(sideText(false), filename, false); });
    const StyledText newSide = highlightedCode(sideText(true), filename, false);
    const StyledText oldSide = oldFuture.result();

    // Taken by value: a list handed over as a temporary is filled in place, not copied.
    qsizetype oldOffset = 0, newOffset = 0;
    for (qsizetype i = 0; i < std::max(oldEnd, newEnd); ++i) {
        DiffDisplayLine& line = lines[i];
        const bool onOld = line.kind == Kind::context || line.kind == Kind::deletion;
        const bool onNew = line.kind == Kind::context || line.kind == Kind::addition;
        // A context line takes the new side's colours.
        const bool covered = onNew ? i < newEnd : i < oldEnd;
        if ((onOld || onNew) && covered && !line.text.isEmpty()) {
            // The slice's text is the line's own text; only its runs come from the side.
            line.styledText = StyledText{line.text, onNew ? newSide.runsIn(newOffset, line.text.size())
                                                          : oldSide.runsIn(oldOffset, line.text.size())};
        }
        oldOffset += (onOld ? line.text.size() : 0) + 1;
        newOffset += (onNew ? line.text.size() : 0) + 1;
    }
    return lines;
}

namespace {

// A side-by-side row as indices into the display lines (−1 where absent), so that rows can be
// settled before their lines are coloured.
struct RowRef {
    qsizetype oldLine = -1;
    qsizetype newLine = -1;
    qsizetype heading = -1;

    bool operator==(const RowRef&) const = default;
};

class RowPairer {
public:
    void add(qsizetype index, Kind kind)
    {
        switch (kind) {
        case Kind::context:
            flush();
            m_rows.append(RowRef{index, index, -1});
            break;
        case Kind::addition: m_additions.append(index); break;
        case Kind::deletion: m_deletions.append(index); break;
        case Kind::header:
        case Kind::hunk:
            flush();
            m_rows.append(RowRef{-1, -1, index});
            break;
        }
    }
    void finish() { flush(); }
    // Rows whose cells can no longer change: the closed blocks' rows and, once the open block's
    // additions have begun, its rows that have an addition (git writes a block's deletions
    // before its additions; the whole's rows are checked against this).
    qsizetype settledCount() const { return m_rows.size() + m_additions.size(); }
    QList<RowRef> settled(qsizetype limit) const
    {
        QList<RowRef> rows = m_rows.first(std::min(limit, m_rows.size()));
        for (qsizetype i = 0; rows.size() < limit && i < m_additions.size(); ++i)
            rows.append(RowRef{i < m_deletions.size() ? m_deletions[i] : -1, m_additions[i], -1});
        return rows;
    }
    const QList<RowRef>& rows() const { return m_rows; }

private:
    void flush()
    {
        const qsizetype count = std::max(m_deletions.size(), m_additions.size());
        for (qsizetype i = 0; i < count; ++i)
            m_rows.append(RowRef{i < m_deletions.size() ? m_deletions[i] : -1, i < m_additions.size() ? m_additions[i] : -1, -1});
        m_deletions.clear();
        m_additions.clear();
    }

    QList<RowRef> m_rows;
    QList<qsizetype> m_deletions;
    QList<qsizetype> m_additions;
};

QList<SplitDiffRow> materializedRows(const QList<RowRef>& refs, const QList<DiffDisplayLine>& lines)
{
    QList<SplitDiffRow> rows;
    rows.reserve(refs.size());
    for (const RowRef& ref : refs) {
        SplitDiffRow row;
        if (ref.heading >= 0) row.heading = lines[ref.heading].text;
        if (ref.oldLine >= 0) row.oldLine = lines[ref.oldLine];
        if (ref.newLine >= 0) row.newLine = lines[ref.newLine];
        rows.append(std::move(row));
    }
    return rows;
}

} // namespace

QList<SplitDiffRow> splitDiffRows(const QList<DiffDisplayLine>& lines)
{
    RowPairer pairer;
    for (qsizetype i = 0; i < lines.size(); ++i) pairer.add(i, lines[i].kind);
    pairer.finish();
    return materializedRows(pairer.rows(), lines);
}

DiffStage buildDiffInStages(const QString& diff, const QString& filename, const QList<qsizetype>& cuts,
                            const std::function<void(const DiffStage&)>& stage)
{
    // How far past a cut the lines are read to settle its side-by-side rows (a long block of
    // deletions has its first pairs that far down); reading without colouring is cheap.
    constexpr qsizetype rowLookahead = 20'000;
    DiffLineParser parser;
    RowPairer pairer;
    qsizetype cursor = 0;
    qsizetype paired = 0;
    bool ended = false;
    // Reads the next line of the diff (a last line without a line feed counts, an empty one
    // after the last line feed does not) and pairs it; false at the end, where every row settles.
    const auto readLine = [&] {
        if (cursor >= diff.size()) {
            if (!ended) pairer.finish();
            ended = true;
            return false;
        }
        qsizetype end = diff.indexOf(u'\n', cursor);
        if (end < 0) end = diff.size();
        parser.add(QStringView(diff).sliced(cursor, end - cursor));
        cursor = end + 1;
        for (; paired < parser.lines().size(); ++paired) pairer.add(paired, parser.lines()[paired].kind);
        return true;
    };
    QList<RowRef> shownRows;
    // Whether each stage's rows began with the rows of the stage before it.
    bool stagesContinue = true;
    for (const qsizetype cut : cuts) {
        while (parser.lines().size() < cut && readLine()) {}
        while (pairer.settledCount() < cut && parser.lines().size() < cut + rowLookahead && readLine()) {}
        if (cursor >= diff.size()) readLine(); // at the end: settle the last block
        if (ended && parser.lines().size() <= cut && pairer.rows().size() <= cut) break; // no shorter than the whole
        QList<RowRef> settled = pairer.settled(cut);
        const qsizetype common = std::min(settled.size(), shownRows.size());
        if (settled.first(common) != shownRows.first(common)) stagesContinue = false;
        shownRows = std::move(settled);
        const qsizetype lineCount = std::min(cut, parser.lines().size());
        qsizetype oldEnd = lineCount, newEnd = lineCount, span = lineCount;
        for (const RowRef& ref : std::as_const(shownRows)) {
            if (ref.oldLine >= 0) oldEnd = std::max(oldEnd, ref.oldLine + 1);
            if (ref.newLine >= 0) newEnd = std::max(newEnd, ref.newLine + 1);
            span = std::max({span, ref.oldLine + 1, ref.newLine + 1, ref.heading + 1});
        }
        const QList<DiffDisplayLine> coloured =
            highlightDiffCodeLines(parser.lines().first(span), filename, oldEnd, newEnd);
        if (stage) stage(DiffStage{coloured.first(lineCount), materializedRows(shownRows, coloured)});
    }
    while (readLine()) {}
    DiffStage whole;
    const QList<RowRef>& rows = pairer.rows();
    // Rows handed over that the whole (or a later stage) pairs otherwise (deletions after
    // additions in one block): the whole is not their continuation.
    whole.continuesStages = stagesContinue && rows.first(std::min(rows.size(), shownRows.size())) == shownRows;
    whole.lines = highlightDiffCodeLines(parser.takeLines(), filename);
    whole.rows = materializedRows(rows, whole.lines);
    return whole;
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
        if (row.newLine && row.newLine->newNumber) counter.numbered(row.newLine->newNumber);
        else if (row.oldLine) counter.numbered(row.oldLine->newNumber);
    }
    return counter.counts();
}

QColor diffRowBackground(DiffDisplayLine::Kind kind, bool dark)
{
    switch (kind) {
    case Kind::addition: return dark ? QColor(41, 51, 37) : QColor(4, 184, 76, qRound(0.1 * 255));
    case Kind::deletion: return dark ? QColor(57, 36, 35) : QColor(250, 66, 62, qRound(0.1 * 255));
    default: return Qt::transparent;
    }
}
