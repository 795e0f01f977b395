/*
 * Gathers the AGENTS files that apply to a folder into one text. It climbs from the folder to the
 * nearest one holding .git, or to the file system root, then reads back down, taking at most one
 * file per folder. One byte budget covers the whole chain, so the folders nearest the starting one
 * come last and are the first to go short.
 */
#include "runtime/ProjectGuidance.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace ProjectGuidance {

qint64 currentBudget()
{
    return budget(UserDefaults::shared().real(QStringLiteral("projectGuidanceLevel"), 0.5));
}

qint64 budget(double level)
{
    // NaN has to be caught before the clamp and the integer cast. The fallback equals level 0.5.
    if (!std::isfinite(level)) return 32768;
    return static_cast<qint64>(std::round(std::clamp(level, 0.0, 1.0) * 65536.0));
}

namespace {
// The guidance file's text, or empty when `path` is not a plain file (links are refused) or
// cannot be read. `bytesRead` counts what was read before trimming.
QString readGuidanceFile(const QString& path, qint64 limit, qint64* bytesRead)
{
    *bytesRead = 0;
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile()) return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    const QByteArray bytes = file.read(limit);
    *bytesRead = bytes.size();
    return QString::fromUtf8(bytes).trimmed();
}
} // namespace

std::optional<QString> text(const QString& directory, qint64 budget)
{
    if (budget <= 0) return std::nullopt;

    // Standardised without resolving links: "." and ".." folded in the text only.
    QStringList chain;
    QString folder = QDir::cleanPath(QDir(directory).absolutePath());
    while (true) {
        chain.append(folder);
        // A .git file counts as much as a folder. The isSymLink test adds a dangling link, for
        // which exists is false.
        if (QFileInfo::exists(folder + QStringLiteral("/.git")) ||
            QFileInfo(folder + QStringLiteral("/.git")).isSymLink())
            break;
        const QString parent = QFileInfo(folder).path();
        if (parent == folder) break;
        folder = parent;
    }

    QStringList parts;
    qint64 remaining = budget;
    for (auto it = chain.crbegin(); it != chain.crend(); ++it) {
        if (remaining < 1) break;
        for (const QString name : {QStringLiteral("AGENTS.override.md"), QStringLiteral("AGENTS.md")}) {
            const QString path = *it == QStringLiteral("/") ? QLatin1Char('/') + name : *it + QLatin1Char('/') + name;
            qint64 bytesRead = 0;
            const QString content = readGuidanceFile(path, remaining, &bytesRead);
            // A missing, blank or refused override falls through to AGENTS.md; one with text hides
            // it through the break below.
            if (content.isEmpty()) continue;
            parts.append(QLatin1Char('[') + path + QStringLiteral("]\n") + content);
            // Charges the bytes read before trimming, not the path heading: a 600-byte file under
            // a budget of 1000 leaves 400.
            remaining -= bytesRead;
            break;
        }
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace ProjectGuidance
