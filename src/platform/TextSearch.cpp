#include "platform/TextSearch.h"

#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QSet>
#include <QThreadPool>
#include <array>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/usearch.h>

namespace {
const UChar* units(const QString& text)
{
    return reinterpret_cast<const UChar*>(text.utf16());
}

// The shortcut covers printable Latin text: U+0020 to U+024F.
constexpr char16_t firstTabled = 0x20;
constexpr char16_t pastTabled = 0x250;

// Each tabled character's primary weight under one collator, or 0 where the character cannot be
// compared alone (ignorable, several primaries, inside a contraction). Within the table, a text
// contains the pattern at primary strength exactly when its weights contain the pattern's:
// every character is its own grapheme and yields one primary.
struct PrimaryTable {
    bool usable = false;
    std::array<quint16, pastTabled - firstTabled> primaries{};
};

bool tabled(char16_t unit)
{
    return unit >= firstTabled && unit < pastTabled;
}

PrimaryTable makePrimaryTable(const UCollator* collator)
{
    PrimaryTable table;
    UErrorCode status = U_ZERO_ERROR;
    // Shifted punctuation and a case level change what primary strength compares.
    if (ucol_getAttribute(collator, UCOL_ALTERNATE_HANDLING, &status) == UCOL_SHIFTED
        || ucol_getAttribute(collator, UCOL_CASE_LEVEL, &status) == UCOL_ON || U_FAILURE(status))
        return table;
    // A contraction of tabled characters ("l·" everywhere, "ch" in Czech, "aa" in Danish) weighs
    // several characters as one: a text holding any but its first character takes the
    // collator's own search.
    QList<char16_t> contracted;
    USet* contractions = uset_openEmpty();
    ucol_getContractionsAndExpansions(collator, contractions, nullptr, true, &status);
    bool unreadable = U_FAILURE(status);
    const int32_t items = unreadable ? 0 : uset_getItemCount(contractions);
    for (int32_t item = 0; item < items && !unreadable; ++item) {
        UChar32 start = 0;
        UChar32 end = 0;
        std::array<UChar, 64> text{};
        UErrorCode itemStatus = U_ZERO_ERROR;
        const int32_t length = uset_getItem(contractions, item, &start, &end, text.data(), int32_t(text.size()), &itemStatus);
        unreadable = U_FAILURE(itemStatus);
        if (unreadable || length <= 0) continue;
        if (!std::all_of(text.begin(), text.begin() + length, [](UChar unit) { return tabled(unit); })) continue;
        for (int32_t index = length == 1 ? 0 : 1; index < length; ++index) contracted.append(text[index]);
    }
    uset_close(contractions);
    if (unreadable) return table;

    for (char16_t unit = firstTabled; unit < pastTabled; ++unit) {
        UErrorCode elementStatus = U_ZERO_ERROR;
        const UChar character = unit;
        UCollationElements* elements = ucol_openElements(collator, &character, 1, &elementStatus);
        if (U_FAILURE(elementStatus)) return table;
        quint16 primary = 0;
        int primaries = 0;
        for (int32_t element = ucol_next(elements, &elementStatus);
             element != UCOL_NULLORDER && U_SUCCESS(elementStatus); element = ucol_next(elements, &elementStatus)) {
            const quint16 weight = quint16(ucol_primaryOrder(element));
            if (weight == 0) continue;
            primary = weight;
            ++primaries;
        }
        ucol_closeElements(elements);
        if (U_FAILURE(elementStatus)) return table;
        table.primaries[unit - firstTabled] = primaries == 1 ? primary : 0;
    }
    for (const char16_t unit : std::as_const(contracted)) table.primaries[unit - firstTabled] = 0;
    table.usable = true;
    return table;
}

struct PrimaryTables {
    QMutex mutex;
    QHash<QByteArray, std::shared_ptr<const PrimaryTable>> ready;
    QSet<QByteArray> building;
};

PrimaryTables& primaryTables()
{
    static PrimaryTables tables;
    return tables;
}

std::shared_ptr<const PrimaryTable> buildPrimaryTable(const QByteArray& locale)
{
    PrimaryTable table;
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(locale.constData(), &status);
    if (U_SUCCESS(status)) {
        ucol_setStrength(collator, UCOL_PRIMARY);
        table = makePrimaryTable(collator);
    }
    if (collator) ucol_close(collator);
    auto built = std::make_shared<const PrimaryTable>(table);
    PrimaryTables& tables = primaryTables();
    const QMutexLocker locker(&tables.mutex);
    tables.ready.insert(locale, built);
    tables.building.remove(locale);
    return built;
}

// One table per locale for the life of the process. Building one reads every contraction of the
// collator (~10 ms), so it is built on a worker the first time, and the searches made meanwhile
// use the collator alone.
std::shared_ptr<const PrimaryTable> readyPrimaryTable(const QByteArray& locale)
{
    PrimaryTables& tables = primaryTables();
    const QMutexLocker locker(&tables.mutex);
    const auto found = tables.ready.constFind(locale);
    if (found != tables.ready.constEnd()) return *found;
    if (!tables.building.contains(locale)) {
        tables.building.insert(locale);
        QThreadPool::globalInstance()->start([locale] { buildPrimaryTable(locale); });
    }
    return nullptr;
}

// Appends the primaries of `text` to `out`; false when a character is outside the table.
template<typename Out>
bool tabledPrimaries(const PrimaryTable& table, QStringView text, Out& out)
{
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (!tabled(unit)) return false;
        const quint16 primary = table.primaries[unit - firstTabled];
        if (primary == 0) return false;
        out.append(primary);
    }
    return true;
}
} // namespace

struct LocalizedStandardSearch::Searcher {
    UCollator* collator = nullptr;
    UStringSearch* search = nullptr;
    std::shared_ptr<const PrimaryTable> table;

    ~Searcher()
    {
        if (search) usearch_close(search);
        if (collator) ucol_close(collator);
    }
};

LocalizedStandardSearch::LocalizedStandardSearch(const QString& pattern, Ignoring ignoring)
    : LocalizedStandardSearch(pattern, QLocale::system().name().toUtf8(), ignoring)
{
}

LocalizedStandardSearch::LocalizedStandardSearch(const QString& pattern, const QByteArray& collationLocale,
                                                 Ignoring ignoring)
    : m_pattern(pattern)
{
    if (m_pattern.isEmpty()) return;
    auto searcher = std::make_unique<Searcher>();
    UErrorCode status = U_ZERO_ERROR;
    searcher->collator = ucol_open(collationLocale.constData(), &status);
    if (U_FAILURE(status)) return;
    // Primary strength: "e", "E" and "é" are one letter; secondary keeps the accents apart.
    ucol_setStrength(searcher->collator, ignoring == Ignoring::caseOnly ? UCOL_SECONDARY : UCOL_PRIMARY);
    // usearch needs some text to open on; every match sets the real one.
    static const QString placeholder = QStringLiteral(" ");
    searcher->search = usearch_openFromCollator(units(m_pattern), int32_t(m_pattern.size()), units(placeholder), 1,
                                                searcher->collator, nullptr, &status);
    if (U_FAILURE(status)) {
        searcher->search = nullptr;
        return;
    }
    // The shortcut's table holds primary weights only.
    if (ignoring == Ignoring::caseAndAccents) searcher->table = readyPrimaryTable(collationLocale);
    if (searcher->table && searcher->table->usable && !tabledPrimaries(*searcher->table, m_pattern, m_primaries))
        m_primaries.clear();
    m_searcher = std::move(searcher);
}

LocalizedStandardSearch::~LocalizedStandardSearch() = default;

bool LocalizedStandardSearch::matches(const QString& text) const
{
    if (!m_searcher || text.isEmpty()) return false;
    if (!m_primaries.isEmpty()) {
        QVarLengthArray<quint16, 256> weights;
        if (tabledPrimaries(*m_searcher->table, text, weights))
            return std::search(weights.begin(), weights.end(), m_primaries.begin(), m_primaries.end()) != weights.end();
    }
    return matchesByCollation(text);
}

bool LocalizedStandardSearch::matchesByCollation(const QString& text) const
{
    if (!m_searcher || text.isEmpty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    usearch_setText(m_searcher->search, units(text), int32_t(text.size()), &status);
    if (U_FAILURE(status)) return false;
    const int32_t position = usearch_first(m_searcher->search, &status);
    return U_SUCCESS(status) && position != USEARCH_DONE;
}

void LocalizedStandardSearch::prepareLatinShortcut(const QByteArray& collationLocale)
{
    buildPrimaryTable(collationLocale);
}

void LocalizedStandardSearch::prepareLatinShortcutInBackground()
{
    readyPrimaryTable(QLocale::system().name().toUtf8());
}

bool localizedStandardContains(const QString& text, const QString& pattern)
{
    return LocalizedStandardSearch(pattern).matches(text);
}

bool localizedCaseInsensitiveContains(const QString& text, const QString& pattern)
{
    return LocalizedStandardSearch(pattern, LocalizedStandardSearch::Ignoring::caseOnly).matches(text);
}
