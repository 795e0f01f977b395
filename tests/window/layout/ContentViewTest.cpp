/*
 * Checks the window's layout rules on ContentViewState alone, without any QML: which panes show,
 * how wide they are, and what is written to the settings. Most tests walk a table of worked cases,
 * giving a new state a window size and perhaps stored values, then comparing widths. The settings
 * are one shared object that outlives each state, so tables that depend on stored values clear or
 * overwrite them before every row. Widths pass through layers, from stored to expanded to live
 * during a drag, and are bounded on the way to the screen.
 */
#include "window/layout/ContentView.h"

#include "platform/UserDefaults.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
// The settings of one table row. A member left unset stands for a key that is absent from the
// settings, not for zero or false.
struct Stored {
    std::optional<double> sidebarWidth = {};
    std::optional<double> codeWidth = {};
    std::optional<bool> codeWidthIsCustom = {};
    std::optional<double> activityRailWidth = {};
    std::optional<bool> showSidebar = {};
};

void store(const Stored& stored)
{
    UserDefaults& defaults = UserDefaults::shared();
    // Unset values remove their key, so nothing from the row before carries over and the state
    // falls back on its own default.
    const auto put = [&](const char* key, const auto& value) {
        if (value) defaults.set(QString::fromLatin1(key), *value);
        else defaults.remove(QString::fromLatin1(key));
    };
    put("sidebarWidth", stored.sidebarWidth);
    put("codeWidth", stored.codeWidth);
    put("codeWidthIsCustom", stored.codeWidthIsCustom);
    put("activityRailWidth", stored.activityRailWidth);
    put("showSidebar", stored.showSidebar);
}

TEST(ContentView, WorkedPaneWidthsWithDefaultSettings)
{
    // The rows at 1239 and 1240 sit on both sides of a limit: beside a sidebar of 288 the rail is
    // inline once 952 is left, and 1239 leaves 951. At 1000 the open code pane pushes the sidebar
    // out and gets 498, which leaves 502 for the rest.
    const struct {
        double windowWidth;
        bool codeOpen;
        bool sidebarShown;
        double sidebarWidth;
        std::optional<bool> inlineRail; // with the code pane closed
        std::optional<double> codeWidth; // with it open
    } cases[] = {
        {1512, false, true, 288, true, {}},
        {1239, false, true, 288, false, {}},
        {1240, false, true, 288, true, {}},
        {1512, true, true, 288, {}, 700},
        {2560, true, true, 288, {}, 1178.76},
        {1052, true, true, 240, {}, 300},
        {1000, true, false, 0, {}, 498},
    };
    for (const auto& c : cases) {
        ContentViewState view;
        view.setWindowWidth(c.windowWidth);
        view.setShowCode(c.codeOpen);
        EXPECT_EQ(view.sidebarVisibleInLayout(), c.sidebarShown) << c.windowWidth;
        // The width is compared just where the sidebar shows, so the 0 in the last row is not
        // checked.
        if (c.sidebarShown) {
            EXPECT_DOUBLE_EQ(view.displayedSidebarWidth(), c.sidebarWidth) << c.windowWidth;
        }
        if (c.inlineRail) {
            EXPECT_EQ(view.inlineRail(), *c.inlineRail) << c.windowWidth;
            EXPECT_DOUBLE_EQ(view.displayedRailWidth(), 300) << c.windowWidth;
        }
        if (c.codeWidth) {
            // The share of a wide window is a computed fraction such as 1178.76, so it is compared
            // with a small tolerance.
            EXPECT_NEAR(view.displayedCodeWidth(), *c.codeWidth, 1e-9) << c.windowWidth;
        }
    }
}

TEST(ContentView, StoredWidthsAreBoundedWhereTheRulesSay)
{
    // A stored sidebar of 900 is cut to 520, but one of 100 is displayed as it is: the floor of
    // 240 acts on a drag and not on a stored value. The rail is bounded both ways, 50 giving 300
    // and 800 giving 500. A code width of 700 follows the window until it is marked as custom. The
    // last two rows share a window of 952: with the sidebar hidden, all of it counts for the rail;
    // with it shown, 664 is left and the rail is not inline.
    const struct {
        const char* name;
        Stored stored;
        double windowWidth;
        bool codeOpen;
        double sidebar;
        double rail;
        double requestedCode;
        bool inlineRail;
    } cases[] = {
        {"sidebar preference above 520", {.sidebarWidth = 900}, 2560, false, 520, 300, 1178.76, true},
        {"sidebar preference below the floor", {.sidebarWidth = 100}, 900, false, 100, 300, 700, false},
        {"narrow rail", {.activityRailWidth = 50}, 1512, false, 288, 300, 700, true},
        {"wide rail", {.activityRailWidth = 800}, 1512, false, 288, 500, 700, true},
        {"custom 700 stops following the window", {.codeWidth = 700, .codeWidthIsCustom = true}, 2560, true, 288, 300, 700, true},
        {"stored width other than 700", {.codeWidth = 650, .codeWidthIsCustom = false}, 2560, true, 288, 300, 650, true},
        {"hidden sidebar widens the rail's room", {.showSidebar = false}, 952, false, 240, 300, 700, true},
        {"shown sidebar at the same width", {}, 952, false, 288, 300, 700, false},
    };
    for (const auto& c : cases) {
        store(c.stored);
        ContentViewState view;
        view.setWindowWidth(c.windowWidth);
        view.setShowCode(c.codeOpen);
        EXPECT_DOUBLE_EQ(view.displayedSidebarWidth(), c.sidebar) << c.name;
        EXPECT_DOUBLE_EQ(view.displayedRailWidth(), c.rail) << c.name;
        EXPECT_NEAR(view.requestedCodeWidth(), c.requestedCode, 1e-9) << c.name;
        EXPECT_EQ(view.inlineRail(), c.inlineRail) << c.name;
    }
}

// The order of precedence for the code pane is live, then expanded, then the ordinary width.
// Passing nullopt ends a layer and lets the one below show through again.
TEST(ContentView, LiveAndExpandedWidthsTakeOverWhileTheyLast)
{
    ContentViewState view;
    view.setWindowWidth(2000);
    view.setShowCode(true);
    view.setTemporaryExpandedCodeWidth(1500);
    EXPECT_DOUBLE_EQ(view.requestedCodeWidth(), 1500);
    EXPECT_FALSE(view.sidebarVisibleInLayout()); // the expanded pane hides the sidebar
    view.setLiveCodeWidth(900);
    EXPECT_DOUBLE_EQ(view.requestedCodeWidth(), 900);
    view.setLiveCodeWidth(std::nullopt);
    view.setTemporaryExpandedCodeWidth(std::nullopt);
    EXPECT_TRUE(view.sidebarVisibleInLayout());

    // A live width is bounded like a stored one: 600 is displayed as 520, while a rail of 420 lies
    // between 300 and 500 and stays.
    view.setLiveSidebarWidth(600);
    EXPECT_DOUBLE_EQ(view.displayedSidebarWidth(), 520);
    view.setLiveRailWidth(420);
    EXPECT_DOUBLE_EQ(view.displayedRailWidth(), 420);

    view.setShowSharedChats(true);
    EXPECT_FALSE(view.sidebarVisibleInLayout());
}

TEST(ContentView, WidthMigrationsActOnceOnOldDefaultsOnly)
{
    // A width moves to the new default when it is less than 2 away from an old one: 274.5 is 1.5
    // from 273 and becomes 288, while 271 is exactly 2 away and stays. 276.9 is 1.9 from 275, and
    // version 3 still lets it move. Version 4 for the sidebar and 1 for the rail mean that the
    // migration is done, so 274.5 and 306.5 stay there.
    const struct {
        const char* name;
        std::optional<double> sidebarWidth;
        std::optional<qint64> sidebarVersion;
        std::optional<double> railWidth;
        std::optional<qint64> railVersion;
        double sidebarAfter;
        double railAfter;
    } cases[] = {
        {"near 273", 274.5, 0, 306.5, 0, 288, 300},
        {"chosen widths stay", 280, 0, 310, 0, 280, 310},
        {"already migrated", 274.5, 4, 306.5, 1, 274.5, 306.5},
        {"near 275 at version 3", 276.9, 3, 308, 0, 288, 300},
        {"near 260", 258.5, 0, std::nullopt, std::nullopt, 288, 300},
        {"exactly 2 away is not near", 271, 0, 310, 0, 271, 310},
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 288, 300},
    };
    for (const auto& c : cases) {
        UserDefaults& defaults = UserDefaults::shared();
        // A version number left by the row before would make the migration skip this one.
        for (const QString& key : defaults.keys()) defaults.remove(key);
        if (c.sidebarWidth) defaults.set(QStringLiteral("sidebarWidth"), *c.sidebarWidth);
        if (c.sidebarVersion) defaults.set(QStringLiteral("sidebarWidthTokenVersion"), *c.sidebarVersion);
        if (c.railWidth) defaults.set(QStringLiteral("activityRailWidth"), *c.railWidth);
        if (c.railVersion) defaults.set(QStringLiteral("activityRailWidthTokenVersion"), *c.railVersion);

        ContentViewState view;
        view.migrateStoredWidths();
        EXPECT_DOUBLE_EQ(view.sidebarWidth(), c.sidebarAfter) << c.name;
        EXPECT_DOUBLE_EQ(view.activityRailWidth(), c.railAfter) << c.name;
        // The versions are written even when no width had to change, or when none was stored. This
        // is what makes the second call below do nothing.
        EXPECT_EQ(view.sidebarWidthTokenVersion(), 4) << c.name;
        EXPECT_EQ(view.activityRailWidthTokenVersion(), 1) << c.name;

        // A width the user sets later to an old default is left alone by the next appearance.
        view.setSidebarWidth(273);
        view.migrateStoredWidths();
        EXPECT_DOUBLE_EQ(view.sidebarWidth(), 273) << c.name;
    }
}

TEST(ContentView, ASettingWrittenElsewhereIsSeenAtOnce)
{
    ContentViewState view;
    // The event loop does not run between the write and the checks, so the signal has to arrive
    // within set() itself. At least one is expected, and more would be accepted.
    QSignalSpy changed(&view, &ContentViewState::changed);
    UserDefaults::shared().set(QStringLiteral("sidebarWidth"), 333.0);
    EXPECT_GE(changed.size(), 1);
    EXPECT_DOUBLE_EQ(view.sidebarWidth(), 333);
    EXPECT_EQ(view.accent(), QStringLiteral("blue"));
    EXPECT_EQ(view.accentHex(), QStringLiteral("#339CFF"));
    EXPECT_DOUBLE_EQ(view.fontSize(), 14);
}
} // namespace

namespace {
TEST(ContentView, DividerAndRailDragsWriteOncePerDragWithinTheirBounds)
{
    // Starting from the defaults: the sidebar goes 288 - 500 to its floor of 240 and 288 + 500 to
    // 520. The code pane and the rail grow when dragged left: 700 + 2000 is cut to 1800, 700 -
    // 1000 is raised to 300, and 300 + 300 is cut to 500. The handlers are member functions,
    // called with the state as their first argument.
    const struct {
        const char* name;
        std::function<void(ContentViewState&, double)> change;
        std::function<void(ContentViewState&, double)> end;
        const char* key;
        double translation;
        double stored;
    } cases[] = {
        {"sidebar narrowed past its floor", &ContentViewState::sidebarDragChanged, &ContentViewState::sidebarDragEnded,
         "sidebarWidth", -500, 240},
        {"sidebar widened past 520", &ContentViewState::sidebarDragChanged, &ContentViewState::sidebarDragEnded,
         "sidebarWidth", 500, 520},
        {"code pane dragged right", &ContentViewState::codeDragChanged, &ContentViewState::codeDragEnded, "codeWidth",
         1000, 300},
        {"code pane dragged far left", &ContentViewState::codeDragChanged, &ContentViewState::codeDragEnded, "codeWidth",
         -2000, 1800},
        {"rail dragged left", &ContentViewState::railDragChanged, &ContentViewState::railDragEnded, "activityRailWidth",
         -300, 500},
    };
    for (const auto& c : cases) {
        UserDefaults& defaults = UserDefaults::shared();
        for (const QString& key : defaults.keys()) defaults.remove(key);
        ContentViewState view;
        // The code divider is there while the pane is open, so the pane is opened for the code
        // rows alone.
        view.setShowCode(QByteArray(c.key) == "codeWidth");
        int writes = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&defaults, &UserDefaults::changed, [&](const QString& key) { writes += key == c.key; });
        // Each translation counts from the start of the drag and not from the last step: -100,
        // -200 and so on to -500. The end handler gets the full distance again, which must not be
        // added to the steps.
        for (int step = 1; step <= 5; ++step) c.change(view, c.translation * step / 5);
        EXPECT_EQ(writes, 0) << c.name << ": nothing written during the drag";
        c.end(view, c.translation);
        // The counter belongs to this row, so the connection is cut before the row's variables go
        // out of scope.
        QObject::disconnect(counting);
        EXPECT_EQ(writes, 1) << c.name;
        EXPECT_DOUBLE_EQ(defaults.real(QString::fromLatin1(c.key)), c.stored) << c.name;
        // Once the drag ends no live width may remain, as it would hide the stored one.
        EXPECT_FALSE(view.liveSidebarWidth() || view.liveCodeWidth() || view.liveRailWidth()) << c.name;
    }
    // The code divider makes the width the user's own and leaves the expanded width.
    ContentViewState view;
    view.setShowCode(true);
    view.expandCodePane();
    // A drag of zero is enough: ending it marks the width as custom and drops the expanded width.
    view.codeDragEnded(0);
    EXPECT_TRUE(view.codeWidthIsCustom());
    EXPECT_FALSE(view.temporaryExpandedCodeWidth());
}

TEST(ContentView, AccessibilityStepsAndPoints)
{
    UserDefaults& defaults = UserDefaults::shared();
    for (const QString& key : defaults.keys()) defaults.remove(key);
    ContentViewState view;
    // A step is 20 and stays within the rail's bounds: 300 + 20 is 320, and 495 + 20 is cut to
    // 500.
    view.stepRailWidth(1);
    EXPECT_DOUBLE_EQ(view.activityRailWidth(), 320);
    view.setActivityRailWidth(495);
    view.stepRailWidth(1);
    EXPECT_DOUBLE_EQ(view.activityRailWidth(), 500);
    view.setActivityRailWidth(50); // displayed as 300
    // Stepping down from a stored 50 writes the floor of 300, so the setting then agrees with what
    // is displayed. A step of 0 leaves it there.
    view.stepRailWidth(-1);
    EXPECT_DOUBLE_EQ(view.activityRailWidth(), 300);
    view.stepRailWidth(0);
    EXPECT_DOUBLE_EQ(view.activityRailWidth(), 300);
    // The dividers step through their end handler.
    view.sidebarDragEnded(20);
    EXPECT_DOUBLE_EQ(view.sidebarWidth(), 308);
    view.setShowCode(true);
    view.codeDragEnded(20);
    EXPECT_DOUBLE_EQ(view.codeWidth(), 700 - 20) << "increment narrows the code pane";
    EXPECT_TRUE(view.codeWidthIsCustom());

    const struct {
        double width;
        const char* text;
    } points[] = {{288, "288 points"}, {288.5, "289 points"}, {287.49, "287 points"}, {1178.76, "1179 points"}};
    // Widths are read out as whole points rounded to the nearest, with a half going up: 288.5
    // gives 289 and 287.49 gives 287.
    for (const auto& p : points) EXPECT_EQ(view.pointsText(p.width), QString::fromUtf8(p.text)) << p.width;
}

TEST(ContentView, SidebarToggleAndCodePaneExpansion)
{
    // At 1040 the toggle closes the code pane and leaves the sidebar's setting on. At 1060 it
    // keeps the pane and turns the setting off. Without the pane it simply hides the sidebar.
    const struct {
        double windowWidth;
        bool showCode;
        bool codeAfter;
        bool sidebarAfter;
    } toggles[] = {
        {1040, true, false, true}, // below W 1000 the pane gives way to the sidebar
        {1060, true, true, false},
        {1512, false, false, false},
    };
    for (const auto& t : toggles) {
        UserDefaults& defaults = UserDefaults::shared();
        for (const QString& key : defaults.keys()) defaults.remove(key);
        ContentViewState view;
        view.setWindowWidth(t.windowWidth);
        view.setShowCode(t.showCode);
        view.toggleSidebar();
        EXPECT_EQ(view.showCode(), t.codeAfter) << t.windowWidth;
        EXPECT_EQ(view.showSidebar(), t.sidebarAfter) << t.windowWidth;
    }
    // The last row above left the sidebar's setting off. Removing it restores the default of
    // shown, so the check below can tell whether the toggle changed anything.
    UserDefaults::shared().remove(QStringLiteral("showSidebar"));
    ContentViewState shared;
    shared.setShowSharedChats(true);
    shared.toggleSidebar();
    EXPECT_TRUE(shared.showSidebar()) << "the toggle does nothing over the shared chats";

    // Expanding leaves 502 of the window to the rest: 1200 - 502 = 698. A window of 700 would
    // leave 198, raised to 300, and one of 3000 would give 2498, cut to 1800. A second call goes
    // back to the ordinary width.
    const struct {
        double windowWidth;
        double expanded;
    } expansions[] = {{1200, 698}, {700, 300}, {3000, 1800}};
    for (const auto& e : expansions) {
        ContentViewState view;
        view.setWindowWidth(e.windowWidth);
        view.expandCodePane();
        EXPECT_EQ(view.temporaryExpandedCodeWidth(), e.expanded) << e.windowWidth;
        view.expandCodePane();
        EXPECT_FALSE(view.temporaryExpandedCodeWidth()) << e.windowWidth;
    }
}

TEST(ContentView, ActivitySectionsBelongToTheLatestSend)
{
    // The opened sections are remembered together with the send they were opened under; none
    // stands for a chat without a send.
    ContentViewState view;
    const std::optional<QString> none;
    const std::optional<QString> sent = QStringLiteral("s2");
    EXPECT_FALSE(view.activityIsExpanded("m1", none));
    view.toggleActivity("m1", none);
    EXPECT_TRUE(view.activityIsExpanded("m1", none));
    view.toggleActivity("m1", none);
    EXPECT_FALSE(view.activityIsExpanded("m1", none));
    // A newer send collapses what the older one had opened.
    view.toggleActivity("m1", none);
    EXPECT_FALSE(view.activityIsExpanded("m1", sent));
    EXPECT_TRUE(view.expandedActivitySection(sent).isEmpty());
    view.toggleActivity("m2", sent);
    // Opening m2 under the new send starts a new set, so m1 does not come back with it.
    EXPECT_EQ(view.expandedActivitySection(sent), QSet<QString>{"m2"});
}

// The settings card keeps 16 of room on every side and grows no larger than 1040 × 740; it
// follows the window's size.
TEST(ContentView, SettingsCardSize)
{
    // Both sides lose 2 × 16 = 32: 1000 by 700 gives 968 by 668. A window of 1072 by 772 reaches
    // the largest card exactly, and one of 20 by 10 would go negative and gives 0.
    const struct {
        QSizeF window;
        QSizeF card;
    } cases[] = {
        {{1000, 700}, {968, 668}}, {{2000, 1000}, {1040, 740}}, {{1072, 772}, {1040, 740}},
        {{20, 10}, {0, 0}},        {{0, 0}, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentViewState::manageCardSize(c.window), c.card) << c.window.width() << "×" << c.window.height();

    ContentViewState view;
    view.setWindowWidth(1000);
    view.setWindowHeight(700);
    EXPECT_DOUBLE_EQ(view.manageCardWidth(), 968);
    EXPECT_DOUBLE_EQ(view.manageCardHeight(), 668);
}
} // namespace
