#pragma once

#include <QString>
#include <QStringView>
#include <vector>

// The user-perceived characters (grapheme clusters) of a text. Texts made only of characters
// below U+0300 (no combining marks, no surrogates) need no boundary search: there each UTF-16
// unit is one character, which keeps the common case free.
class Graphemes {
public:
    explicit Graphemes(QStringView text);

    qsizetype count() const { return m_simple ? m_text.size() : qsizetype(m_starts.size()) - 1; }
    // UTF-16 offset where character i starts; start(count()) is the text's length.
    qsizetype start(qsizetype i) const { return m_simple ? i : m_starts[size_t(i)]; }
    QStringView at(qsizetype i) const { return m_text.mid(start(i), start(i + 1) - start(i)); }
    // True when `offset` lies between two characters (or at either end).
    bool isBoundary(qsizetype offset) const;
    // The character index that starts at `offset`, or -1 when no character starts there.
    qsizetype indexAt(qsizetype offset) const;
    bool isSimple() const { return m_simple; }

    // True when one unit of `text` is one character throughout.
    static bool isSimpleText(QStringView text);

private:
    QStringView m_text;
    bool m_simple = true;
    std::vector<qsizetype> m_starts;
};

// The first `limit` user-perceived characters (grapheme clusters) of `text`; `truncated` tells
// whether anything was left out.
QString characterPrefix(const QString& text, qsizetype limit, bool* truncated = nullptr);

// `text` cut after at most `characters` user-perceived characters and before its `lines`-th line
// feed, with "…" (U+2026) where anything was left out. Only the text's start is looked at, so the
// work stays bounded however long the text is (16 units per character allowed; a character
// that reaches past them is left out).
QString elidedText(const QString& text, qsizetype characters, qsizetype lines);

// How many user-perceived characters (grapheme clusters) `text` holds.
qsizetype characterCount(const QString& text);
