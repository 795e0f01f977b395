#pragma once

#include <QString>
#include <memory>

struct UStringSearch;

// Whether `text` contains `pattern` the way a user expects a search field to match: ignoring
// case and diacritics, by the collation rules of the system's locale (ICU, primary strength).
// An empty pattern matches nothing.
bool localizedStandardContains(const QString& text, const QString& pattern);

// The same test for one pattern against many texts: the pattern is prepared once.
class LocalizedStandardSearch {
public:
    explicit LocalizedStandardSearch(const QString& pattern);
    ~LocalizedStandardSearch();
    LocalizedStandardSearch(const LocalizedStandardSearch&) = delete;
    LocalizedStandardSearch& operator=(const LocalizedStandardSearch&) = delete;

    bool matches(const QString& text) const;

private:
    QString m_pattern;
    struct Searcher;
    std::unique_ptr<Searcher> m_searcher;
};
