/*
 * Measures source text for display: a tab counts as four columns wherever it stands, so "a", tab,
 * "b" is 6 wide, and empty text has no width.
 */
#include "code/SourceCodeView.h"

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
        columns += c == u'\t' ? 4 : 1;
        metrics.maxColumns = std::max(metrics.maxColumns, columns);
    }
    return metrics;
}
