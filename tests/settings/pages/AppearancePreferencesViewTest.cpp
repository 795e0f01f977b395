#include "app/ZudevLocalization.h"
#include "platform/UserDefaults.h"
#include "runtime/ProjectGuidance.h"
#include "settings/pages/AgentGuidanceSettingsView.h"
#include "settings/pages/Appearance.h"
#include "settings/pages/AppearancePreferencesView.h"

#include <QLocale>
#include <cmath>
#include <gtest/gtest.h>

namespace {
class AppearancePreferences : public testing::Test {
protected:
    void SetUp() override { UserDefaults::resetShared(); }
    void TearDown() override { UserDefaults::resetShared(); }
    static UserDefaults& defaults() { return UserDefaults::shared(); }
};

TEST_F(AppearancePreferences, ACustomColourIsStoredOnlyOnceItParsesTrimmedAndInCapitals)
{
    AppearanceState state;
    EXPECT_EQ(state.customHexDraft(), QStringLiteral("#339CFF"));
    defaults().set(QStringLiteral("accentHex"), QStringLiteral("#112233"));
    const struct {
        const char* name;
        QString draft;
        QString stored;
    } cases[] = {
        {"five digits", QStringLiteral("abc12"), QStringLiteral("#112233")},
        {"empty", QString(), QStringLiteral("#112233")},
        {"not hexadecimal", QStringLiteral("#GG0000"), QStringLiteral("#112233")},
        {"six digits", QStringLiteral("abc123"), QStringLiteral("#ABC123")},
        {"with its sign", QStringLiteral("#00ff7f"), QStringLiteral("#00FF7F")},
        {"blanks around", QStringLiteral(" #abc124 "), QStringLiteral("#ABC124")},
        {"two signs", QStringLiteral("##abcdef"), QStringLiteral("##ABCDEF")},
    };
    for (const auto& c : cases) {
        state.setCustomHexDraft(c.draft);
        EXPECT_EQ(defaults().string(QStringLiteral("accentHex")), c.stored) << c.name;
        EXPECT_TRUE(colorFromHex(state.accentHex()).has_value()) << c.name;
    }
    EXPECT_EQ(state.customHexDraft(), QStringLiteral("##ABCDEF")) << "the field shows the stored form";

    // Written elsewhere, the draft follows; a stored text that does not parse shows the blue dot.
    defaults().set(QStringLiteral("accentHex"), QStringLiteral("nope"));
    EXPECT_EQ(state.customHexDraft(), QStringLiteral("nope"));
    EXPECT_EQ(state.customDotColor(), QColor(Qt::blue));
    state.setAccent(QStringLiteral("custom"));
    EXPECT_EQ(state.accentColor(), defaultAccentColor);
}

TEST_F(AppearancePreferences, TheTextSizeReadsItsWholeNumberAndSurvivesBadValues)
{
    AppearanceState state;
    const struct {
        const char* name;
        QVariant stored;
        const char* text;
    } cases[] = {
        {"nothing stored", QVariant(), "14 pt"},
        {"not whole", 14.7, "14 pt"},
        {"not a number", std::nan(""), "14 pt"},
        {"a text", QStringLiteral("grand"), "14 pt"},
        {"small end", 12.0, "12 pt"},
        {"large end", 20.0, "20 pt"},
    };
    for (const auto& c : cases) {
        if (c.stored.isValid()) defaults().set(QStringLiteral("fontSize"), c.stored);
        else defaults().remove(QStringLiteral("fontSize"));
        EXPECT_EQ(state.fontSizeText(), QString::fromUtf8(c.text)) << c.name;
    }
    state.setFontSize(25);
    EXPECT_EQ(state.fontSize(), 20);
}

TEST_F(AppearancePreferences, SwatchesFollowTheAccentAndTheLanguage)
{
    AppearanceState state;
    QStringList names, titles;
    for (const QVariant& swatch : state.swatches()) {
        names.append(swatch.toMap().value("name").toString());
        titles.append(swatch.toMap().value("title").toString());
    }
    EXPECT_EQ(names, QStringList({"blue", "orange", "purple", "green", "custom"}));
    EXPECT_TRUE(state.swatches()[0].toMap().value("selected").toBool());
    state.setAccent(QStringLiteral("green"));
    EXPECT_TRUE(state.swatches()[3].toMap().value("selected").toBool());
    state.setAppLanguage(QStringLiteral("en"));
    EXPECT_EQ(state.swatches()[0].toMap().value("title"), QStringLiteral("Blue"));
    EXPECT_EQ(state.languageOptions()[3].toMap().value("title"), QStringLiteral("简体中文"));
}

TEST_F(AppearancePreferences, TheGuidanceLevelKeepsToItsStepsAndReachesTheBudget)
{
    AgentGuidanceState state;
    EXPECT_EQ(state.level(), 0.5);
    const struct {
        double slider;
        double stored;
        qint64 budget;
    } cases[] = {{0, 0, 0}, {0.05000000000000001, 0.05, 3277}, {0.15000000000000002, 0.15, 9830}, {1, 1, 65536}, {1.4, 1, 65536}};
    for (const auto& c : cases) {
        state.setLevel(c.slider);
        EXPECT_EQ(state.level(), c.stored);
        EXPECT_EQ(ProjectGuidance::currentBudget(), c.budget);
    }
    defaults().set(QStringLiteral("projectGuidanceLevel"), QStringLiteral("beaucoup"));
    EXPECT_EQ(state.level(), 0.5);
}

// Run by CTest under fr_FR.UTF-8 and en_US.UTF-8: the region format decides, not the language.
TEST(SystemLocaleGuidance, TheValueTextUsesTheRegionFormat)
{
    const QString region = QLocale::system().name();
    const QHash<QString, QStringList> expected = {
        {QStringLiteral("fr_FR"), {"0,50", "0,05", "1,00"}},
        {QStringLiteral("en_US"), {"0.50", "0.05", "1.00"}},
    };
    if (!expected.contains(region)) GTEST_SKIP() << "run under fr_FR or en_US, not " << qPrintable(region);
    UserDefaults::resetShared();
    UserDefaults::shared().set(QStringLiteral("appLanguage"), QStringLiteral("zh-Hans"));
    EXPECT_EQ(AgentGuidanceState::valueText(0.5), expected[region][0]);
    EXPECT_EQ(AgentGuidanceState::valueText(0.05), expected[region][1]);
    EXPECT_EQ(AgentGuidanceState::valueText(1), expected[region][2]);
    UserDefaults::resetShared();
}

TEST(SystemLocaleDates, ArchiveAndMeasureTimesUseTheRegionFormat)
{
    const QString region = QLocale::system().name();
    const QHash<QString, QStringList> expected = {
        {QStringLiteral("fr_FR"), {"18 juil. 2025", "14:05"}},
        {QStringLiteral("en_US"), {"Jul 18, 2025", "2:05"}},
    };
    if (!expected.contains(region)) GTEST_SKIP() << "run under fr_FR or en_US, not " << qPrintable(region);
    const QString text = ZudevLocalization::systemAbbreviatedDateTime(Date{1'752'847'500.0}, QStringLiteral("UTC"));
    for (const QString& part : expected[region]) EXPECT_TRUE(text.contains(part)) << qPrintable(text);
}
} // namespace
