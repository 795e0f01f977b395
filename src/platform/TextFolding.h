#pragma once

#include <QString>

// The text without case or accents ("Créer" and "CREER" both give "creer"): canonical
// decomposition, non-spacing marks dropped, recomposed, lower-cased. For comparisons that
// ignore case and diacritics.
QString caseAndDiacriticFolded(const QString& text);
