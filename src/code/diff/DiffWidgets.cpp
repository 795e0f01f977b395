/*
 * Holds the small display rules of a diff's gutter, comment button and gap labels, each computed
 * from its arguments alone, and reads the stored accent settings with their fallbacks.
 */
#include "code/diff/DiffWidgets.h"

#include "platform/UserDefaults.h"

namespace DiffWidgetRules {

DiffDisplayLine::Kind kindFromName(const QString& name)
{
    using Kind = DiffDisplayLine::Kind;
    if (name == QLatin1String("addition")) return Kind::addition;
    if (name == QLatin1String("deletion")) return Kind::deletion;
    if (name == QLatin1String("context")) return Kind::context;
    if (name == QLatin1String("hunk")) return Kind::hunk;
    // Any unknown name is treated as a header.
    return Kind::header;
}

QColor gutterAccent(DiffDisplayLine::Kind kind, bool dark, const QColor& tertiary)
{
    switch (kind) {
    case DiffDisplayLine::Kind::addition: return dark ? QColor(81, 146, 64) : QColor(0, 162, 64);
    case DiffDisplayLine::Kind::deletion: return dark ? QColor(255, 103, 100) : QColor(224, 46, 42);
    default: return tertiary;
    }
}

QColor gutterBackground(DiffDisplayLine::Kind kind, bool dark, const QColor& primary)
{
    switch (kind) {
    // The light tint has alpha 26 of 255, so what lies beneath shows through, while the dark one
    // is opaque.
    case DiffDisplayLine::Kind::addition: return dark ? QColor(19, 26, 15) : QColor(4, 184, 76, qRound(0.1 * 255));
    case DiffDisplayLine::Kind::deletion: return dark ? QColor(32, 18, 18) : QColor(250, 66, 62, qRound(0.1 * 255));
    default: {
        QColor faint = primary;
        faint.setAlphaF(0.025f);
        return faint;
    }
    }
}

bool showsCommentButton(bool hasNumber, bool hovered, bool editing)
{
    return hasNumber && (hovered || editing);
}

double numberOpacity(bool hovered, bool editing)
{
    // This uses the same condition as showsCommentButton, so a numbered line shows either its
    // number or the button, never both.
    return hovered || editing ? 0 : 1;
}

bool canAddComment(const QString& text)
{
    // The same test guards submitComment, which ignores blank text.
    return !text.trimmed().isEmpty();
}

QString omissionKey(qint64 count)
{
    // The result still contains %d for the caller to fill: 0 gives an empty string, 1 the
    // singular, 7 the plural.
    if (count < 1) return QString();
    return count == 1 ? QStringLiteral("%d unmodified line") : QStringLiteral("%d unmodified lines");
}

} // namespace DiffWidgetRules

QString DiffWidgets::accentName() const
{
    return UserDefaults::shared().string(QStringLiteral("accent")).value_or(QStringLiteral("blue"));
}

QString DiffWidgets::accentHex() const
{
    return UserDefaults::shared().string(QStringLiteral("accentHex")).value_or(QString());
}
