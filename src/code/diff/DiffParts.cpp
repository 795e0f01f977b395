/*
 * Finds where each file's header line starts, then keeps the parts whose header is one a wanted
 * path would give; the views returned are valid only while the text behind `output` lives.
 */
#include "code/diff/DiffParts.h"

#include <QList>
#include <QSet>

QHash<QString, QStringView> diffParts(QStringView output, const QStringList& paths, bool cut)
{
    const QLatin1StringView header("diff --git ");
    const QString lineHeader = u'\n' + header;
    QList<qsizetype> starts;
    if (output.startsWith(header)) starts.append(0);
    for (qsizetype at = output.indexOf(lineHeader); at >= 0; at = output.indexOf(lineHeader, at + 1))
        starts.append(at + 1);

    // Whole headers are compared because a path may itself hold " b/", which makes splitting one
    // ambiguous.
    QHash<QString, QString> wanted;
    for (const QString& path : paths)
        wanted.insert(QStringLiteral("diff --git a/") + path + QStringLiteral(" b/") + path, path);
    QHash<QString, QStringView> parts;
    QSet<QString> named;
    // A cut output's last part may stop early.
    const qsizetype whole = cut ? starts.size() - 1 : starts.size();
    for (qsizetype i = 0; i < whole; ++i) {
        const qsizetype start = starts.at(i);
        const qsizetype end = i + 1 < starts.size() ? starts.at(i + 1) : output.size();
        const qsizetype lineEnd = output.indexOf(u'\n', start);
        const auto path = wanted.constFind(output.sliced(start, (lineEnd < 0 ? output.size() : lineEnd) - start).toString());
        if (path == wanted.constEnd()) continue;
        // The path stays in `named` after its part is removed, so a third part of that name is not
        // taken in either.
        if (named.contains(*path)) {
            parts.remove(*path);
            continue;
        }
        named.insert(*path);
        parts.insert(*path, output.sliced(start, end - start));
    }
    return parts;
}
