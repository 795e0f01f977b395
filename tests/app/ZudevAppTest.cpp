/*
 * Checks how the application settles its appearance, language and window size. The static
 * functions run over small tables of cases; one test builds a ZudevApp and drives it through the
 * shared UserDefaults and its own setters, with spies counting the change signals. That test is a
 * single sequence: each expected count includes the signals of the steps before it.
 */
#include "app/SystemColorScheme.h"
#include "app/ZudevApp.h"
#include "platform/UserDefaults.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
TEST(ZudevApp, AppearanceForcesOrFollowsTheDesktop)
{
    // The comparison is exact: "Dark" is not "dark", so it follows the desktop as an empty value
    // does, here to false.
    const struct {
        QString appearance;
        bool systemDark;
        bool expected;
    } cases[] = {
        {QStringLiteral("dark"), false, true},   {QStringLiteral("light"), true, false},
        {QStringLiteral("system"), true, true},  {QStringLiteral("system"), false, false},
        {QString(), true, true},                 {QStringLiteral("Dark"), false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZudevApp::prefersDark(c.appearance, c.systemDark), c.expected) << qPrintable(c.appearance);

    // Only 1 and 2 decide. 0 and an unknown value such as 7 give nullopt, which must stay distinct
    // from false.
    const struct {
        uint value;
        std::optional<bool> expected;
    } portal[] = {{0, std::nullopt}, {1, true}, {2, false}, {7, std::nullopt}};
    for (const auto& c : portal) EXPECT_EQ(SystemColorScheme::darkFromPortal(c.value), c.expected) << c.value;
}

TEST(ZudevApp, SettingsAreReadAndObserved)
{
    ZudevApp app{nullptr};
    EXPECT_EQ(app.appearance(), QStringLiteral("system"));
    EXPECT_EQ(app.appLanguage(), QStringLiteral("system"));
    QSignalSpy dark(&app, &ZudevApp::darkChanged);
    QSignalSpy language(&app, &ZudevApp::appLanguageChanged);

    app.setSystemDark(false);
    UserDefaults::shared().set(QStringLiteral("appearance"), QStringLiteral("dark"));
    EXPECT_TRUE(app.dark());
    EXPECT_EQ(dark.size(), 1);
    app.setSystemDark(true); // forced dark: the desktop changes nothing
    EXPECT_EQ(dark.size(), 1);
    // The desktop is dark by now, so following it again leaves the result true and emits nothing;
    // the light desktop set next makes the second signal.
    app.setAppearance(QStringLiteral("system"));
    EXPECT_EQ(dark.size(), 1);
    app.setSystemDark(false);
    EXPECT_EQ(dark.size(), 2);
    EXPECT_FALSE(app.dark());

    app.setAppLanguage(QStringLiteral("en-GB"));
    EXPECT_EQ(language.size(), 1);
    EXPECT_EQ(app.language(), QStringLiteral("en"));
    // The translator follows: Qt's own lookups see the same table.
    EXPECT_EQ(QCoreApplication::translate("ZudevWindow", "Nouveau chat"), QStringLiteral("New chat"));
    app.setAppLanguage(QStringLiteral("de"));
    EXPECT_EQ(QCoreApplication::translate("ZudevWindow", "Nouveau chat"), QStringLiteral("Nouveau chat"));
}

// 850 × 580, unless the screen's free area is smaller (a large scale factor on a small screen).
TEST(ZudevApp, MinimumWindowSizeFitsTheScreen)
{
    // Each side is capped on its own: 800 × 600 is too narrow but tall enough, so only the width
    // shrinks, giving 800 × 580.
    const struct {
        QSize available;
        QSize minimum;
    } cases[] = {
        {{1440, 900}, {850, 580}},
        {{850, 580}, {850, 580}},
        {{720, 450}, {720, 450}},  // 1440 × 900 at a scale of 2
        {{800, 600}, {800, 580}},
        {{1920, 500}, {850, 500}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZudevApp::minimumWindowSize(c.available), c.minimum) << c.available.width() << "x" << c.available.height();
}

TEST(ZudevApp, WindowBackgroundOfEachAppearance)
{
    EXPECT_EQ(ZudevApp::windowBackgroundColor(true), QColor(41, 41, 41));
    EXPECT_EQ(ZudevApp::windowBackgroundColor(false), QColor(249, 249, 249));
}
} // namespace
