/*
 * Maps a file name to a symbol name in two steps: whole names that need special treatment, then a
 * table keyed by extension. Matching is done on the lower-cased last path component, so keys in
 * both steps must be lower-case.
 */
#include "code/source/FileSymbol.h"

#include <QHash>

namespace {
const QHash<QString, QString>& symbolsByExtension()
{
    // Built once, on the first call, then only read. The groups are flattened to one entry per
    // extension; an extension listed in two groups would take the later symbol.
    static const QHash<QString, QString> table = [] {
        const struct {
            const char* symbol;
            std::initializer_list<const char*> extensions;
        } groups[] = {
            {"swift", {"swift"}},
            {"curlybraces", {"js", "jsx", "ts", "tsx", "py", "go", "rs", "rb", "sh", "bash", "zsh", "php", "java",
                             "kt", "kts", "c", "h", "cpp", "hpp", "cs"}},
            {"chevron.left.forwardslash.chevron.right", {"html", "htm", "css", "scss", "sass", "less", "vue", "svelte"}},
            {"doc.text", {"md", "txt", "log"}},
            {"photo", {"png", "jpg", "jpeg", "gif", "webp", "svg"}},
            {"doc.badge.gearshape", {"json", "jsonl", "yaml", "yml", "toml", "xml", "plist", "ini", "conf", "config",
                                     "lock"}},
            {"cylinder", {"sql", "sqlite", "db"}},
            {"doc.richtext", {"pdf"}},
            {"doc.zipper", {"zip", "tar", "gz", "7z"}},
            {"waveform", {"mp3", "m4a", "wav", "aiff"}},
            {"film", {"mp4", "mov", "webm"}},
            {"tablecells", {"csv", "tsv", "xlsx", "xls"}},
        };
        QHash<QString, QString> result;
        for (const auto& group : groups)
            for (const char* extension : group.extensions)
                result.insert(QLatin1String(extension), QLatin1String(group.symbol));
        return result;
    }();
    return table;
}
} // namespace

QString fileSymbol(const QString& nameOrPath)
{
    // A path that ends with a slash leaves an empty name, which falls through to "doc".
    const QString name = nameOrPath.section(QLatin1Char('/'), -1).toLower();
    if (name == QLatin1String("dockerfile") || name == QLatin1String("makefile") || name == QLatin1String("justfile")
        || name == QLatin1String("procfile"))
        return QStringLiteral("gearshape.2");
    // Tested before the extension, because ".env.local" would otherwise be looked up as "local"
    // and ".gitignore" has no extension at all.
    if (name == QLatin1String(".gitignore") || name == QLatin1String(".dockerignore") || name == QLatin1String(".env")
        || name.startsWith(QLatin1String(".env.")))
        return QStringLiteral("doc.badge.gearshape");
    // The text after the last dot; a hidden file's leading dot starts no extension (".bashrc").
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last part counts: "archive.tar.gz" gives "gz". A name without a dot gives an empty
    // extension, which is not in the table.
    const QString extension = dot <= 0 ? QString() : name.mid(dot + 1);
    return symbolsByExtension().value(extension, QStringLiteral("doc"));
}
