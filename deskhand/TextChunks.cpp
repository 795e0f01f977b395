/*
 * Cuts text at grapheme boundaries, and counts graphemes from the same list of positions.
 */
#include "deskhand/TextChunks.h"

#include <QTextBoundaryFinder>

namespace deskhand {
namespace {
QList<qsizetype> boundaries(const QString& text)
{
    QList<qsizetype> positions{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0) positions.append(finder.position());
    return positions;
}
} // namespace

// With a limit of 3, "abcdefg" is cut at 3 when boundary 4 is reached and at 6 when 7 is reached;
// the tail "g" is added after the loop. Empty text gives no chunk.
QStringList textChunks(const QString& text, qsizetype maximumUnits)
{
    QStringList chunks;
    qsizetype start = 0;
    qsizetype end = 0; // the last boundary that keeps the chunk within the limit
    for (const qsizetype boundary : boundaries(text)) {
        if (boundary - start > maximumUnits && end > start) {
            chunks.append(text.mid(start, end - start));
            start = end;
        }
        end = boundary;
    }
    if (end > start) chunks.append(text.mid(start, end - start));
    return chunks;
}

qsizetype characterCount(const QString& text)
{
    return boundaries(text).size() - 1;
}

} // namespace deskhand
