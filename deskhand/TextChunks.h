#pragma once

#include <QString>
#include <QStringList>

namespace deskhand {

// Consecutive pieces of at most `maximumUnits` UTF-16 units, cut only between user-perceived
// characters, so no piece ends inside a surrogate pair or a combining sequence (a single
// character longer than the limit makes a piece of its own).
QStringList textChunks(const QString& text, qsizetype maximumUnits);
// User-perceived characters (extended grapheme clusters).
qsizetype characterCount(const QString& text);

} // namespace deskhand
