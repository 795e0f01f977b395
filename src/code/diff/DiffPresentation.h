#pragma once

#include "code/source/CodeHighlighting.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// One displayed line of a unified diff.
struct DiffDisplayLine {
    enum class Kind : quint8 { header, hunk, context, addition, deletion };

    Kind kind = Kind::header;
    // Code lines: the code without its marker character; header and hunk lines: the whole line.
    QString text;
    std::optional<qint64> oldNumber; // context and deletion lines
    std::optional<qint64> newNumber; // context and addition lines
    // The coloured `text`, filled by highlightDiffCodeLines for code lines that are not empty.
    std::optional<StyledText> styledText;

    bool operator==(const DiffDisplayLine&) const = default;
};

// One row of the side-by-side layout: a heading (from a header or hunk line) and no cell, or
// at least one cell. A context line fills both cells.
struct SplitDiffRow {
    std::optional<DiffDisplayLine> oldLine; // a deletion or a context line
    std::optional<DiffDisplayLine> newLine; // an addition or the same context line
    std::optional<QString> heading;

    bool operator==(const SplitDiffRow&) const = default;
};

// The numbered lines of one file's unified diff, in order. Lines split at line feeds only; the
// metadata before the first hunk is dropped, and a wholly new file's single hunk line too.
QList<DiffDisplayLine> parseDiffDisplayLines(const QString& diff);

// The same, one line of the diff at a time: the lines of any first part of a diff are the
// first lines of the whole.
class DiffLineParser {
public:
    // One line of the diff, without its line feed.
    void add(QStringView piece);
    const QList<DiffDisplayLine>& lines() const { return m_lines; }
    QList<DiffDisplayLine> takeLines() { return std::move(m_lines); }

private:
    QList<DiffDisplayLine> m_lines;
    std::optional<qint64> m_oldCounter;
    std::optional<qint64> m_newCounter;
    bool m_newFile = false;
};

// The same lines with their code coloured by the language of `filename`. Each side is coloured
// as one text, so constructs spanning lines (block comments) colour as they do in the file.
QList<DiffDisplayLine> highlightDiffCodeLines(QList<DiffDisplayLine> lines, const QString& filename);
// Only each side's lines before `oldEnd` (deletions and context) and `newEnd` (additions and
// context) are coloured, from that first part of the side's text.
QList<DiffDisplayLine> highlightDiffCodeLines(QList<DiffDisplayLine> lines, const QString& filename, qsizetype oldEnd,
                                              qsizetype newEnd);

// Side-by-side rows: the deletions and additions of one changed block are paired by position.
QList<SplitDiffRow> splitDiffRows(const QList<DiffDisplayLine>& lines);

// Builds a long diff's lines and rows in stages, so its first rows can be shown before the
// rest is coloured. For each cut (ascending) below the diff's size, `stage` receives at most
// `cut` first display lines and first side-by-side rows of the whole (each side's text coloured
// up to the last of its lines they hold; a comment closing further down shows in the whole);
// the whole, exactly as parse, colour and pair make it, is returned. Pure, for any thread.
struct DiffStage {
    QList<DiffDisplayLine> lines;
    QList<SplitDiffRow> rows;
    // The whole: false when it does not begin with the rows of the stages (a block whose
    // deletions follow its additions, which git never writes).
    bool continuesStages = true;
};
DiffStage buildDiffInStages(const QString& diff, const QString& filename, const QList<qsizetype>& cuts,
                            const std::function<void(const DiffStage&)>& stage);

// Sizes and positions of both layouts, computed once per diff by whoever builds it.
struct DiffPresentationMetrics {
    qint64 unifiedMaxColumns = 0;
    qint64 splitMaxColumns = 0;
    // Hunk line (or row) index → unchanged lines of the new file hidden above that hunk.
    QHash<qsizetype, qint64> unifiedOmissions;
    QHash<qsizetype, qint64> splitOmissions;
    QList<qsizetype> unifiedHunks;
    QList<qsizetype> splitHunks;

    DiffPresentationMetrics() = default;
    DiffPresentationMetrics(const QList<DiffDisplayLine>& lines, const QList<SplitDiffRow>& splitRows);

    bool operator==(const DiffPresentationMetrics&) const = default;
};

QHash<qsizetype, qint64> diffOmissionCounts(const QList<DiffDisplayLine>& lines);
// Over rows: hunk rows are the headings that begin with "@@".
QHash<qsizetype, qint64> splitDiffOmissionCounts(const QList<SplitDiffRow>& rows);

// The background of a diff line by its kind: tinted for additions and deletions, else clear.
QColor diffRowBackground(DiffDisplayLine::Kind kind, bool dark);
