#include "platform/TextSearch.h"

#include <QLocale>
#include <unicode/ucol.h>
#include <unicode/usearch.h>

struct LocalizedStandardSearch::Searcher {
    UCollator* collator = nullptr;
    UStringSearch* search = nullptr;

    ~Searcher()
    {
        if (search) usearch_close(search);
        if (collator) ucol_close(collator);
    }
};

namespace {
const UChar* units(const QString& text)
{
    return reinterpret_cast<const UChar*>(text.utf16());
}
} // namespace

LocalizedStandardSearch::LocalizedStandardSearch(const QString& pattern) : m_pattern(pattern)
{
    if (m_pattern.isEmpty()) return;
    auto searcher = std::make_unique<Searcher>();
    UErrorCode status = U_ZERO_ERROR;
    searcher->collator = ucol_open(QLocale::system().name().toUtf8().constData(), &status);
    if (U_FAILURE(status)) return;
    // Primary strength: "e", "E" and "é" are one letter.
    ucol_setStrength(searcher->collator, UCOL_PRIMARY);
    // usearch needs some text to open on; every match sets the real one.
    static const QString placeholder = QStringLiteral(" ");
    searcher->search = usearch_openFromCollator(units(m_pattern), int32_t(m_pattern.size()), units(placeholder), 1,
                                                searcher->collator, nullptr, &status);
    if (U_FAILURE(status)) {
        searcher->search = nullptr;
        return;
    }
    m_searcher = std::move(searcher);
}

LocalizedStandardSearch::~LocalizedStandardSearch() = default;

bool LocalizedStandardSearch::matches(const QString& text) const
{
    if (!m_searcher || text.isEmpty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    usearch_setText(m_searcher->search, units(text), int32_t(text.size()), &status);
    if (U_FAILURE(status)) return false;
    const int32_t position = usearch_first(m_searcher->search, &status);
    return U_SUCCESS(status) && position != USEARCH_DONE;
}

bool localizedStandardContains(const QString& text, const QString& pattern)
{
    return LocalizedStandardSearch(pattern).matches(text);
}
