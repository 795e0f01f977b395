#pragma once

#include "code/source/CodeHighlighting.h"

#include <QList>
#include <QString>

// How much room a source text needs: its number of lines (line feeds + 1) and its widest line in
// columns.
struct SourceDisplayMetrics {
    qint64 lineCount = 1;
    qint64 maxColumns = 0;

    bool operator==(const SourceDisplayMetrics&) const = default;
};

// Columns of one line of code: UTF-16 code units, a tab counting 4. Views give a column 8 points.
qint64 displayColumns(QStringView line);

SourceDisplayMetrics sourceDisplayMetrics(QStringView text);

// The coloured text cut into its lines at each line feed, every run kept on the slice it falls
// in; an empty line holds one space so that it still has a row's height. Always line feeds + 1
// entries, like sourceDisplayMetrics().lineCount; a carriage return stays at its line's end.
QList<StyledText> sourceAttributedLines(const StyledText& styled);
