#pragma once

#include <QByteArray>
#include <QString>
#include <QVarLengthArray>
#include <memory>

struct UStringSearch;

// Whether `text` contains `pattern` the way a user expects a search field to match: ignoring
// case and diacritics, by the collation rules of the system's locale (ICU, primary strength).
// An empty pattern matches nothing.
bool localizedStandardContains(const QString& text, const QString& pattern);
// Containment ignoring case only, by the same locale rules: accents count.
bool localizedCaseInsensitiveContains(const QString& text, const QString& pattern);

// The same test for one pattern against many texts: the pattern is prepared once.
class LocalizedStandardSearch {
public:
    // What the comparison ignores: a search field ignores case and accents ("e" finds "É"); a
    // case-insensitive comparison keeps accents apart ("e" finds "E", not "é").
    enum class Ignoring { caseAndAccents, caseOnly };

    explicit LocalizedStandardSearch(const QString& pattern, Ignoring ignoring = Ignoring::caseAndAccents);
    // By the rules of the ICU locale `collationLocale` ("fr", "cs", "da"...).
    LocalizedStandardSearch(const QString& pattern, const QByteArray& collationLocale,
                            Ignoring ignoring = Ignoring::caseAndAccents);
    ~LocalizedStandardSearch();
    LocalizedStandardSearch(const LocalizedStandardSearch&) = delete;
    LocalizedStandardSearch& operator=(const LocalizedStandardSearch&) = delete;

    bool matches(const QString& text) const;
    // Builds now, on this thread, what the shortcut for Latin texts needs under `collationLocale`;
    // otherwise the first search starts building it on a worker.
    static void prepareLatinShortcut(const QByteArray& collationLocale);
    // Starts building it for the system's locale on a worker, if not built yet: for a window
    // whose search field will be typed in.
    static void prepareLatinShortcutInBackground();
    // The collator's own string search: what matches() answers, without its shortcut for texts
    // of Latin letters.
    bool matchesByCollation(const QString& text) const;

private:
    QString m_pattern;
    struct Searcher;
    std::unique_ptr<Searcher> m_searcher;
    // The pattern as the primary weights of its characters, when every one is in the shortcut's
    // table; empty otherwise.
    QVarLengthArray<quint16, 32> m_primaries;
};
