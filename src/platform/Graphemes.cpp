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
