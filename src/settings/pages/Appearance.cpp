/*
 * Turns a dark flag, an accent name or a hex text into colours, and gives the animation curves as
 * values QML can read. The colour functions keep no state. PaletteBridge adds the live part: it
 * asks ZudevApp for the dark flag at each read and passes darkChanged on as changed, so bindings
 * read the colours again.
 */
#include "settings/pages/Appearance.h"

#include "app/ZudevApp.h"

namespace {
const QColor ink = QColor::fromRgb(26, 28, 31);

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}
} // namespace

namespace ZudevPalette {
QColor textPrimary(bool dark) { return dark ? QColor::fromRgb(212, 212, 212) : ink; }
QColor textSecondary(bool dark) { return dark ? withAlpha(Qt::white, 0.65) : withAlpha(ink, 0.7); }
QColor textTertiary(bool dark) { return dark ? withAlpha(Qt::white, 0.5) : withAlpha(ink, 0.5); }
QColor changeCountAddition(bool dark) { return dark ? QColor::fromRgb(81, 146, 64) : QColor::fromRgb(0, 162, 64); }
QColor changeCountDeletion(bool dark) { return dark ? QColor::fromRgb(225, 85, 79) : QColor::fromRgb(224, 46, 42); }
QColor composerSendForeground(bool dark) { return dark ? QColor::fromRgb(30, 30, 30) : QColor(Qt::white); }
} // namespace ZudevPalette

std::optional<QColor> colorFromHex(const QString& text)
{
    QString digits = text.trimmed();
    qsizetype start = 0, end = digits.size();
    while (start < end && digits[start] == u'#') ++start;
    while (end > start && digits[end - 1] == u'#') --end;
    // A text made only of "#" ends with start equal to end, so it becomes empty and fails the
    // length test.
    digits = digits.mid(start, end - start);
    // Six characters, read like an unsigned integer parse: one optional sign, then hex digits.
    // Anything outside ASCII fails the digit test, so counting UTF-16 units is enough here.
    if (digits.size() != 6) return std::nullopt;
    bool negative = false;
    qsizetype index = 0;
    if (digits[0] == u'+' || digits[0] == u'-') {
        negative = digits[0] == u'-';
        index = 1;
    }
    quint32 value = 0;
    for (; index < digits.size(); ++index) {
        const char16_t c = digits[index].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        if (digit < 0) return std::nullopt;
        // Six digits reach 0xFFFFFF at most, so 32 bits cannot overflow. "339CFF" gives 51, 156,
        // 255; "+12345" has five digits and gives 1, 35, 69.
        value = value * 16 + quint32(digit);
    }
    // "-0…" is zero; any other negative number is not an unsigned value.
    if (negative && value != 0) return std::nullopt;
    return QColor::fromRgb(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

QColor resolvedAccentColor(const QString& name, const QString& customHex)
{
    // Qt Quick's own palette names these tones (the Material style's standard colours).
    if (name == QLatin1String("orange")) return QColor::fromRgb(0xFF, 0x98, 0x00);
    if (name == QLatin1String("purple")) return QColor::fromRgb(0x9C, 0x27, 0xB0);
    if (name == QLatin1String("green")) return QColor::fromRgb(0x4C, 0xAF, 0x50);
    if (name == QLatin1String("custom"))
        if (const auto colour = colorFromHex(customHex)) return *colour;
    // "blue", an unknown name and a custom text that does not parse all end here.
    return defaultAccentColor;
}

QVariantMap MotionCurve::toQml() const
{
    // QML durations are whole milliseconds: 0.0375 s is 37.5 and rounds to 38.
    return {{QStringLiteral("duration"), qRound(seconds * 1000.0)},
            {QStringLiteral("bezierCurve"), QVariantList{c0x, c0y, c1x, c1y, 1.0, 1.0}}};
}

namespace ZudevMotion {
MotionCurve moderate() { return {0.4, 0.0, 0.2, 1.0, 0.05}; }
MotionCurve basic() { return {0.4, 0.0, 0.2, 1.0, 0.0375}; }
MotionCurve enter() { return {0.23, 1.0, 0.32, 1.0, 0.05}; }
MotionCurve panel() { return {0.23, 1.0, 0.32, 1.0, 0.04}; }
} // namespace ZudevMotion

PaletteBridge::PaletteBridge(QObject* parent) : QObject(parent)
{
    // With no ZudevApp at construction nothing is connected, and dark() answers false as long as
    // there is none.
    if (ZudevApp* app = ZudevApp::instance()) connect(app, &ZudevApp::darkChanged, this, &PaletteBridge::changed);
}

bool PaletteBridge::dark() const
{
    const ZudevApp* app = ZudevApp::instance();
    return app && app->dark();
}

// The "::" picks the file's constant; a plain "ink" would name this method.
QColor PaletteBridge::ink() const { return dark() ? QColor(Qt::white) : ::ink; }

QColor PaletteBridge::overlay(double opacity) const { return withAlpha(ink(), opacity); }
