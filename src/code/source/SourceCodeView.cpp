/*
 * Measures source text and cuts its coloured form into lines. Both walks split at line feeds only,
 * so a text that ends with one has a last, empty line in both results.
 */
#include "code/source/SourceCodeView.h"

#include <algorithm>

qint64 displayColumns(QStringView line)
{
    qint64 columns = 0;
    for (const QChar c : line) columns += c == u'\t' ? 4 : 1;
    return columns;
}

SourceDisplayMetrics sourceDisplayMetrics(QStringView text)
{
    SourceDisplayMetrics metrics;
    qint64 columns = 0;
    for (const QChar c : text) {
        if (c == u'\n') {
            ++metrics.lineCount;
            columns = 0;
            continue;
        }
        // A tab counts 4 wherever it stands, so a tab followed by "ab" is 6 columns wide.
        columns += c == u'\t' ? 4 : 1;
        metrics.maxColumns = std::max(metrics.maxColumns, columns);
    }
    return metrics;
}

QList<StyledText> sourceAttributedLines(const StyledText& styled)
{
    const QString& text = styled.text;
    QList<StyledText> lines;
    lines.reserve(text.count(u'\n') + 1);
    // Kept from one line to the next, so the runs are walked once for the whole text; this needs
    // runs sorted by start.
    qsizetype runIndex = 0;
    const auto takeLine = [&](qsizetype start, qsizetype end) {
        if (start == end) {
            lines.append(StyledText{QStringLiteral(" "), {}});
            return;
        }
        StyledText line{text.mid(start, end - start), {}};
        // Runs are ascending: skip those that end before the line, cut those that cross it.
        while (runIndex < styled.runs.size() && styled.runs[runIndex].start + styled.runs[runIndex].length <= start) ++runIndex;
        for (qsizetype i = runIndex; i < styled.runs.size() && styled.runs[i].start < end; ++i) {
            const TokenRun& run = styled.runs[i];
            // In "ab\ncd", a run of 3 from offset 1 becomes offset 1, length 1 on the first line
            // and offset 0, length 1 on the second.
            const qsizetype from = std::max<qsizetype>(run.start, start);
            const qsizetype to = std::min<qsizetype>(run.start + run.length, end);
            if (to > from) line.runs.append(TokenRun{qint32(from - start), qint32(to - from), run.token});
        }
        lines.append(std::move(line));
    };
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'\n') continue;
        takeLine(lineStart, i);
        lineStart = i + 1;
    }
    takeLine(lineStart, text.size());
    return lines;
}
