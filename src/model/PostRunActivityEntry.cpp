/*
 * Filters a turn's activity texts, then sorts each remaining one into a kind by matching French
 * prefixes on an accent-composed copy.
 */
#include "model/PostRunActivityEntry.h"

namespace {
// Expects trimmed NFC text: prefixes match exactly, including letter case and the space before the
// colon.
PostRunActivityEntry::Kind kindOf(const QString& text)
{
    using Kind = PostRunActivityEntry::Kind;
    if (text.startsWith(QStringLiteral("Réflexion :"))) return Kind::reasoning;
    if (text.startsWith(QStringLiteral("Exécute :"))) return Kind::command;
    if (text.startsWith(QLatin1String("Modifie")) || text.startsWith(QLatin1String("Fichier"))) return Kind::files;
    if (text.startsWith(QLatin1String("Recherche"))) return Kind::search;
    if (text.startsWith(QLatin1String("Utilise")) || text.startsWith(QStringLiteral("Contrôle"))) return Kind::tool;
    return Kind::other;
}
} // namespace

QList<PostRunActivityEntry> PostRunActivityEntry::from(const std::optional<QStringList>& activities)
{
    QList<PostRunActivityEntry> entries;
    if (!activities) return entries;
    for (qsizetype index = 0; index < activities->size(); ++index) {
        const QString text = activities->at(index).trimmed();
        // Agents may write accents decomposed; the markers compare as the same characters.
        const QString composed = text.normalized(QString::NormalizationForm_C);
        // Only whole-line matches are dropped, so "Réfléchit encore" would stay, as Kind::other.
        if (composed.isEmpty() || composed == QStringLiteral("Analyse la demande")
            || composed == QStringLiteral("Réfléchit"))
            continue;
        // Skipped lines still count in the id: a blank line followed by "Recherche x" gives one
        // entry with id 1. The entry keeps the trimmed text in its original accent form.
        entries.append({index, text, kindOf(composed)});
    }
    return entries;
}
