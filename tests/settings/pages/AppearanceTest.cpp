#include "settings/pages/Appearance.h"

#include <set>
#include <gtest/gtest.h>

namespace {
std::string rgb(const std::optional<QColor>& colour)
{
    if (!colour) return "none";
    return QStringLiteral("%1,%2,%3,%4")
        .arg(colour->red())
        .arg(colour->green())
        .arg(colour->blue())
        .arg(QString::number(colour->alphaF(), 'g', 2))
        .toStdString();
}
std::string rgb(const QColor& colour) { return rgb(std::optional<QColor>(colour)); }

TEST(Appearance, ColorFromHexReadsSixHexDigitsAfterTrimming)
{
    const struct {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"upper case with #", QStringLiteral("#339CFF"), QStringLiteral("51,156,255,1")},
        {"lower case bare", QStringLiteral("339cff"), QStringLiteral("51,156,255,1")},
        {"blanks and newline around", QStringLiteral("  #339CFF\n"), QStringLiteral("51,156,255,1")},
        {"two leading #", QStringLiteral("##339CFF"), QStringLiteral("51,156,255,1")},
        {"trailing #", QStringLiteral("339CFF#"), QStringLiteral("51,156,255,1")},
        {"# then a blank", QStringLiteral("# 339CFF"), QStringLiteral("none")},
        {"three digits", QStringLiteral("#FFF"), QStringLiteral("none")},
        {"eight digits", QStringLiteral("#339CFF80"), QStringLiteral("none")},
        {"empty", QString(), QStringLiteral("none")},
        {"not hexadecimal", QStringLiteral("#33GCFF"), QStringLiteral("none")},
        {"plus sign", QStringLiteral("+ABCDE"), QStringLiteral("10,188,222,1")},
        {"minus zero", QStringLiteral("-00000"), QStringLiteral("0,0,0,1")},
        {"minus non-zero", QStringLiteral("-00001"), QStringLiteral("none")},
        {"sign twice", QStringLiteral("+-0000"), QStringLiteral("none")},
        {"full-width digits", QStringLiteral("３３９ＣＦＦ"), QStringLiteral("none")},
        {"six graphemes with a combining mark", QStringLiteral("339CFe\u0301"), QStringLiteral("none")},
    };
    for (const auto& c : cases) EXPECT_EQ(rgb(colorFromHex(c.text)), c.expected.toStdString()) << c.name;
}

TEST(Appearance, AccentNamesAreExactAndFallBackToBlue)
{
    const QString blue = QStringLiteral("51,156,255,1");
    const std::string blueText = blue.toStdString();
    const struct {
        const char* name;
        QString accent;
        QString customHex;
        QString expected;
    } cases[] = {
        {"blue ignores a valid custom colour", QStringLiteral("blue"), QStringLiteral("#000000"), blue},
        {"custom valid", QStringLiteral("custom"), QStringLiteral("#102030"), QStringLiteral("16,32,48,1")},
        {"custom malformed", QStringLiteral("custom"), QStringLiteral("#12"), blue},
        {"custom empty", QStringLiteral("custom"), QString(), blue},
        {"capitalised name", QStringLiteral("Orange"), QStringLiteral("#000000"), blue},
        {"empty name", QString(), QStringLiteral("#000000"), blue},
        {"unknown name", QStringLiteral("teal"), QStringLiteral("#000000"), blue},
    };
    for (const auto& c : cases) EXPECT_EQ(rgb(resolvedAccentColor(c.accent, c.customHex)), c.expected.toStdString()) << c.name;

    // The standard tones ignore the custom text and differ from each other and from blue.
    const QColor green = resolvedAccentColor(QStringLiteral("green"), QStringLiteral("#000000"));
    EXPECT_EQ(green, resolvedAccentColor(QStringLiteral("green"), QString()));
    const std::set<std::string> standard = {rgb(resolvedAccentColor(QStringLiteral("orange"), {})),
                                            rgb(resolvedAccentColor(QStringLiteral("purple"), {})), rgb(green), blueText};
    EXPECT_EQ(standard.size(), 4u);
}

TEST(Appearance, PaletteColoursOfEachScheme)
{
    const struct {
        const char* name;
        QColor colour;
        QString expected;
    } cases[] = {
        {"primary light", ZudevPalette::textPrimary(false), QStringLiteral("26,28,31,1")},
        {"primary dark", ZudevPalette::textPrimary(true), QStringLiteral("212,212,212,1")},
        {"secondary light", ZudevPalette::textSecondary(false), QStringLiteral("26,28,31,0.7")},
        {"secondary dark", ZudevPalette::textSecondary(true), QStringLiteral("255,255,255,0.65")},
        {"tertiary light", ZudevPalette::textTertiary(false), QStringLiteral("26,28,31,0.5")},
        {"tertiary dark", ZudevPalette::textTertiary(true), QStringLiteral("255,255,255,0.5")},
        {"addition light", ZudevPalette::changeCountAddition(false), QStringLiteral("0,162,64,1")},
        {"addition dark", ZudevPalette::changeCountAddition(true), QStringLiteral("81,146,64,1")},
        {"deletion light", ZudevPalette::changeCountDeletion(false), QStringLiteral("224,46,42,1")},
        {"deletion dark", ZudevPalette::changeCountDeletion(true), QStringLiteral("225,85,79,1")},
        {"send light", ZudevPalette::composerSendForeground(false), QStringLiteral("255,255,255,1")},
        {"send dark", ZudevPalette::composerSendForeground(true), QStringLiteral("30,30,30,1")},
    };
    for (const auto& c : cases) EXPECT_EQ(rgb(c.colour), c.expected.toStdString()) << c.name;
}

TEST(Appearance, MotionCurvesKeepTheirWrittenDurations)
{
    const struct {
        const char* name;
        MotionCurve curve;
        int milliseconds;
        QVariantList bezier;
    } cases[] = {
        {"moderate", ZudevMotion::moderate(), 50, {0.4, 0.0, 0.2, 1.0, 1.0, 1.0}},
        {"basic", ZudevMotion::basic(), 38, {0.4, 0.0, 0.2, 1.0, 1.0, 1.0}},
        {"enter", ZudevMotion::enter(), 50, {0.23, 1.0, 0.32, 1.0, 1.0, 1.0}},
        {"panel", ZudevMotion::panel(), 40, {0.23, 1.0, 0.32, 1.0, 1.0, 1.0}},
    };
    for (const auto& c : cases) {
        const QVariantMap qml = c.curve.toQml();
        EXPECT_EQ(qml.value(QStringLiteral("duration")).toInt(), c.milliseconds) << c.name;
        EXPECT_EQ(qml.value(QStringLiteral("bezierCurve")).toList(), c.bezier) << c.name;
    }
    EXPECT_DOUBLE_EQ(ZudevMotion::basic().seconds, 0.0375);
}
} // namespace
