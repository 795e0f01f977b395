/*
 * Checks the pop-up menu's height arithmetic, row identity and choosing rules, then the selection
 * menu that builds its rows from options. The tests drive the state objects directly through
 * toggle() and choose(), with no window shown. Most rows come from one helper, whose callback
 * reports the index chosen, so a test can see which action ran and when.
 */
#include "app/menu/RavevMenu.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
// Each action holds its own copy of `chosen` and of its index, so the rows can outlive this call.
// With no callback given, the action does nothing.
QList<RavevMenuItem> plainItems(int count, std::function<void(int)> chosen = {})
{
    QList<RavevMenuItem> items;
    for (int i = 0; i < count; ++i)
        items.append(RavevMenuItem::make(QStringLiteral("Entrée %1").arg(i), std::nullopt, [chosen, i] {
            if (chosen) chosen(i);
        }));
    return items;
}

TEST(RavevMenu, HeightFollowsRowsAndSeparatorsUpTo440)
{
    // The expected heights work out as 16 of fixed space, 34 a row and 11 a separator, capped at
    // 440. Three rows give 16 + 3 × 34 = 118, and a separator makes it 129, even above the first
    // row. Twelve rows reach 424 and still fit; thirteen would need 458, and twelve with two
    // separators 446, so both stop at 440.
    const struct {
        const char* name;
        int items;
        QList<int> separators;
        double expected;
    } cases[] = {
        {"empty menu", 0, {}, 16},
        {"three items", 3, {}, 118},
        {"three items and a separator", 3, {1}, 129},
        {"separator on the first item", 3, {0}, 129},
        {"thirteen items scroll", 13, {}, 440},
        {"twelve items fit", 12, {}, 424},
        {"twelve items and two separators", 12, {3, 7}, 440},
    };
    for (const auto& c : cases) {
        QList<RavevMenuItem> items = plainItems(c.items);
        for (const int index : c.separators) items[index].separatorBefore = true;
        EXPECT_DOUBLE_EQ(RavevMenu::menuHeight(items), c.expected) << c.name;
    }
}

TEST(RavevMenu, ItemIdentityJoinsTitleAndSymbol)
{
    EXPECT_EQ(RavevMenuItem::make(QStringLiteral("Archiver"), QStringLiteral("archivebox"), {}).id,
              QStringLiteral("Archiver") + QChar(u'\0') + QStringLiteral("archivebox"));
    // Without a symbol the NUL separator stays, so the identity is not the bare title.
    EXPECT_EQ(RavevMenuItem::make(QStringLiteral("Archiver"), std::nullopt, {}).id,
              QStringLiteral("Archiver") + QChar(u'\0'));
}

TEST(RavevMenu, ChoosingARowClosesTheMenuBeforeItsActionRuns)
{
    RavevMenuState menu;
    QStringList events;
    // Openings, closings and actions go into one list, so comparing it checks their order as well
    // as their number.
    QObject::connect(&menu, &RavevMenuState::isPresentedChanged, [&] {
        events.append(menu.isPresented() ? QStringLiteral("open") : QStringLiteral("close"));
    });
    QList<RavevMenuItem> items = plainItems(3, [&](int i) {
        events.append(QStringLiteral("action %1 (menu %2)").arg(i).arg(menu.isPresented() ? "open" : "closed"));
    });
    items[1].disabled = true;
    menu.setItems(items);

    menu.toggle();
    menu.choose(2);
    EXPECT_EQ(events, (QStringList{QStringLiteral("open"), QStringLiteral("close"), QStringLiteral("action 2 (menu closed)")}));

    // A disabled row neither runs its action nor closes the menu; out-of-range rows are ignored.
    events.clear();
    // The choice above closed the menu, so this toggle opens it again and logs the single "open"
    // expected below.
    menu.toggle();
    menu.choose(1);
    menu.choose(7);
    menu.choose(-1);
    EXPECT_EQ(events, QStringList{QStringLiteral("open")});
    EXPECT_TRUE(menu.isPresented());
    menu.toggle();
    EXPECT_FALSE(menu.isPresented());
}

TEST(RavevMenu, AnActionThatReplacesTheItemsStillRunsOnce)
{
    RavevMenuState menu;
    int runs = 0;
    // The action replaces the list its own row belongs to while it is still running.
    menu.setItems({RavevMenuItem::make(QStringLiteral("Recharger"), std::nullopt, [&] {
        ++runs;
        menu.setItems(plainItems(2));
    })});
    menu.toggle();
    menu.choose(0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(menu.items().size(), 2);
}

TEST(RavevMenu, SelectionMenuShowsTheFirstMatchAndChecksEqualValues)
{
    const QList<RavevSelectionOption> options = {{QStringLiteral("fr"), QStringLiteral("Français")},
                                                 {QStringLiteral("en"), QStringLiteral("English")},
                                                 {QStringLiteral("en"), QStringLiteral("Anglais")}};
    // Two options share the value "en": the title takes the first, "English", while both rows are
    // checked. "de" matches none, so the title falls back to the accessibility label.
    const struct {
        const char* name;
        QVariant current;
        QString title;
        QList<bool> checked;
    } cases[] = {
        {"first option", QStringLiteral("fr"), QStringLiteral("Français"), {true, false, false}},
        {"equal values", QStringLiteral("en"), QStringLiteral("English"), {false, true, true}},
        {"no match", QStringLiteral("de"), QStringLiteral("Langue"), {false, false, false}},
    };
    for (const auto& c : cases) {
        RavevSelectionMenuState menu;
        menu.setAccessibilityLabel(QStringLiteral("Langue"));
        menu.setOptions(options);
        menu.setSelection(c.current);
        EXPECT_EQ(menu.shownTitle(), c.title) << c.name;
        QList<bool> checked;
        for (const RavevMenuItem& item : menu.items()) checked.append(item.selected);
        EXPECT_EQ(checked, c.checked) << c.name;
        EXPECT_EQ(menu.items().first().id, QStringLiteral("Français") + QChar(u'\0')) << c.name;
    }
}

TEST(RavevMenu, ChoosingAnOptionHandsItsValueToTheOwner)
{
    RavevSelectionMenuState menu;
    menu.setOptions({{QStringLiteral("light"), QStringLiteral("Clair")}, {QStringLiteral("dark"), QStringLiteral("Sombre")}});
    menu.setSelection(QStringLiteral("light"));
    QSignalSpy chosen(&menu, &RavevSelectionMenuState::chosen);
    menu.toggle();
    menu.choose(1);
    // Stops the test here if nothing was emitted, since first() on an empty list is invalid.
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().first().toString(), QStringLiteral("dark"));
    EXPECT_FALSE(menu.isPresented());
    // The owner writes it back; the rows follow.
    menu.setSelection(QStringLiteral("dark"));
    EXPECT_TRUE(menu.items()[1].selected);
    EXPECT_EQ(menu.shownTitle(), QStringLiteral("Sombre"));
}
} // namespace
