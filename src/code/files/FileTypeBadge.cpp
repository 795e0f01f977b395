/*
 * Picks the contents of a file's square badge from its extension. fileTypeBadgeContent() tries the
 * swift and md marks, then the lettered badges of fileTypeBadgeKind(), and last the plain symbol;
 * FileTypeBadges::content() turns the result into a map for QML.
 */
#include "code/files/FileTypeBadge.h"

#include "code/source/CodeHighlighting.h"
#include "code/source/FileSymbol.h"

namespace {
QColor rgb255(int red, int green, int blue) { return QColor::fromRgb(red, green, blue); }
QColor rgbF(double red, double green, double blue) { return QColor::fromRgbF(float(red), float(green), float(blue)); }
} // namespace

// Lower-casing comes first, so TSX and tsx both give the TS badge. No value means no lettered
// badge, and the caller falls back to a symbol.
std::optional<FileTypeBadgeKind> fileTypeBadgeKind(const QString& path)
{
    const QString extension = pathExtension(path).toLower();
    if (extension == u"ts" || extension == u"tsx") return FileTypeBadgeKind{QStringLiteral("TS"), rgb255(122, 175, 249), rgb255(55, 66, 81)};
    if (extension == u"js" || extension == u"jsx")
        return FileTypeBadgeKind{QStringLiteral("JS"), rgbF(0.96, 0.80, 0.37), rgbF(0.30, 0.27, 0.16)};
    if (extension == u"json" || extension == u"jsonl")
        return FileTypeBadgeKind{QStringLiteral("{}"), rgbF(1.00, 0.62, 0.26), rgbF(0.29, 0.21, 0.14)};
    if (extension == u"py") return FileTypeBadgeKind{QStringLiteral("PY"), rgbF(0.49, 0.77, 0.99), rgbF(0.16, 0.24, 0.31)};
    return std::nullopt;
}

// Sizes are fractions of the side: at 20, a label has a font size of 9.6 and a corner radius of 5,
// and the md mark a font size of 14.4.
FileTypeBadgeContent fileTypeBadgeContent(const QString& path, double side)
{
    using Kind = FileTypeBadgeContent::Kind;
    const QString extension = pathExtension(path).toLower();
    FileTypeBadgeContent content;
    if (extension == u"swift") {
        content.kind = Kind::swiftMark;
        content.text = QStringLiteral("swift");
        content.foreground = rgbF(1.0, 0.58, 0.28);
        content.fontSize = 0.9 * side;
    } else if (extension == u"md") {
        content.kind = Kind::markdownMark;
        content.text = QStringLiteral("M\u2193");
        content.foreground = rgbF(0.32, 0.76, 0.40);
        content.fontSize = 0.72 * side;
        content.bold = true;
        content.monospaced = true;
    } else if (const std::optional<FileTypeBadgeKind> kind = fileTypeBadgeKind(path)) {
        content.kind = Kind::label;
        content.text = kind->label;
        content.foreground = kind->foreground;
        content.background = kind->background;
        content.fontSize = 0.48 * side;
        content.cornerRadius = 0.25 * side;
        content.bold = true;
    } else {
        // The kind keeps its default, symbol, and no colour is set.
        content.text = fileSymbol(path);
        content.fontSize = 0.59 * side;
    }
    return content;
}

QVariantMap FileTypeBadges::content(const QString& path, double side) const
{
    const FileTypeBadgeContent content = fileTypeBadgeContent(path, side);
    // Indexed by the enum's value, so the names must stay in the order of Kind, and a new kind
    // needs its name at the matching place.
    static const char* const kinds[] = {"swift", "markdown", "label", "symbol"};
    QVariantMap map{
        {QStringLiteral("kind"), QLatin1String(kinds[int(content.kind)])},
        {QStringLiteral("text"), content.text},
        {QStringLiteral("fontSize"), content.fontSize},
        {QStringLiteral("cornerRadius"), content.cornerRadius},
        {QStringLiteral("bold"), content.bold},
        {QStringLiteral("monospaced"), content.monospaced},
    };
    // An absent colour gets no key at all, so QML reads it as undefined and can choose its own.
    if (content.foreground) map.insert(QStringLiteral("foreground"), *content.foreground);
    if (content.background) map.insert(QStringLiteral("background"), *content.background);
    return map;
}
