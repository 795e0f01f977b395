// libFuzzer target for reading one file's unified diff into displayed lines, pairing them into
// side-by-side rows and counting the lines hidden between hunks.
//
// The input is git's output for one file. Every row holds a heading or a cell; the rows hold
// every code line once, in order; a hidden-line count is never negative.

#include "../src/code/diff/DiffPresentation.h"
#include "FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString diff = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<DiffDisplayLine> lines = parseDiffDisplayLines(diff);
    const QList<SplitDiffRow> rows = splitDiffRows(lines);

    QList<DiffDisplayLine> codeLines;
    for (const DiffDisplayLine& line : lines)
        if (line.kind != DiffDisplayLine::Kind::header && line.kind != DiffDisplayLine::Kind::hunk) codeLines.append(line);
    qsizetype cells = 0;
    for (const SplitDiffRow& row : rows) {
        FUZZ_CHECK(row.heading || row.oldLine || row.newLine);
        if (row.oldLine) ++cells;
        // A context line fills both cells of its row and counts once.
        if (row.newLine && !(row.oldLine && row.oldLine->kind == DiffDisplayLine::Kind::context)) ++cells;
    }
    FUZZ_CHECK(cells == codeLines.size());

    for (const qint64 count : diffOmissionCounts(lines)) FUZZ_CHECK(count >= 0);
    for (const qint64 count : splitDiffOmissionCounts(rows)) FUZZ_CHECK(count >= 0);
    return 0;
}
