/*
 * Walks the decomposed text by code point rather than by 16-bit unit, so that marks stored as
 * surrogate pairs are recognised and dropped too.
 */
#include "platform/TextFolding.h"

QString caseAndDiacriticFolded(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        const QChar unit = decomposed[i];
        const bool pair = unit.isHighSurrogate() && i + 1 < decomposed.size() && decomposed[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(unit, decomposed[i + 1]) : unit.unicode();
        if (QChar::category(c) != QChar::Mark_NonSpacing) {
            kept.append(unit);
            if (pair) kept.append(decomposed[i + 1]);
        }
        // A pair used two units: its low half is skipped, whether the character was kept or not.
        if (pair) ++i;
    }
    return kept.normalized(QString::NormalizationForm_C).toLower();
}
