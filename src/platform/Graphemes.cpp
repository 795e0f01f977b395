#include "platform/Graphemes.h"

#include <QTextBoundaryFinder>
#include <algorithm>

bool Graphemes::isSimpleText(QStringView text)
{
    const char16_t* data = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = data[i];
        if (unit >= 0x300) return false;
        // CR LF is one character.
        if (unit == u'\r' && i + 1 < size && data[i + 1] == u'\n') return false;
    }
    return true;
}

Graphemes::Graphemes(QStringView text) : m_text(text), m_simple(isSimpleText(text))
{
    if (m_simple) return;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), text.size());
    m_starts.push_back(0);
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) m_starts.push_back(next);
    if (m_starts.back() != text.size()) m_starts.push_back(text.size());
}

qsizetype Graphemes::indexAt(qsizetype offset) const
{
    if (m_simple) return offset >= 0 && offset <= m_text.size() ? offset : -1;
    const auto found = std::lower_bound(m_starts.begin(), m_starts.end(), offset);
    return found != m_starts.end() && *found == offset ? qsizetype(found - m_starts.begin()) : -1;
}

bool Graphemes::isBoundary(qsizetype offset) const { return indexAt(offset) >= 0; }

namespace {
struct GraphemeRun {
    qsizetype count = 0;
    qsizetype end = 0;
};

// The first `limit` graphemes of `length` characters: how many there are and where they end.
GraphemeRun firstGraphemes(const QChar* characters, qsizetype length, qsizetype limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, characters, length);
    GraphemeRun run;
    while (run.count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) break;
        run.end = next;
        ++run.count;
    }
    return run;
}
} // namespace

qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

QString characterPrefix(const QString& text, qsizetype limit, bool* truncated)
{
    // Only a prefix of the text is scanned: a grapheme boundary depends on what precedes it and
    // on the one character after it, so every boundary before the scanned end is final.
    qsizetype scanned = limit < text.size() / 4 ? std::max<qsizetype>(limit, 0) * 2 + 16 : text.size();
    while (scanned < text.size()) {
        // Never between the halves of a surrogate pair.
        if (text.at(scanned - 1).isHighSurrogate()) ++scanned;
        const GraphemeRun run = firstGraphemes(text.constData(), scanned, limit);
        if (run.count == limit && run.end < scanned) {
            if (truncated) *truncated = true;
            return text.left(run.end);
        }
        scanned = scanned < text.size() / 2 ? scanned * 2 : text.size();
    }
    const GraphemeRun run = firstGraphemes(text.constData(), text.size(), limit);
    const bool cut = run.end < text.size();
    if (truncated) *truncated = cut;
    return cut ? text.left(run.end) : text;
}

QString elidedText(const QString& text, qsizetype characters, qsizetype lines)
{
    characters = std::max<qsizetype>(characters, 0);
    qsizetype end = std::min(text.size(), characters * 16);
    if (lines <= 0) end = 0;
    qsizetype breaks = 0;
    const QChar* data = text.constData();
    for (qsizetype i = 0; i < end; ++i) {
        if (data[i] == u'\n' && ++breaks == lines) {
            end = i;
            break;
        }
    }
    // The unit after the cut tells whether the cut falls between two characters.
    const Graphemes graphemes(QStringView(text).left(std::min(text.size(), end + 1)));
    qsizetype kept = std::min(characters, graphemes.count());
    while (kept > 0 && graphemes.start(kept) > end) --kept;
    const qsizetype cut = graphemes.start(kept);
    if (cut >= text.size()) return text;
    return text.left(cut) + QChar(0x2026);
}
