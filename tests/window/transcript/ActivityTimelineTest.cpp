/*
 * Checks how a run of tool events is folded into one display item, how rows are worded and
 * measured, and how a list model keeps rows open while the timeline is replaced. The helpers at
 * the top build events. The grouping and view tests feed them to static functions and compare the
 * results, mostly through case tables. The state tests push whole event lists into an
 * ActivityTimelineState and read it back through its roles and signals. Their steps build on each
 * other: an action opened early in a test is expected to be open later, so the order of calls
 * matters.
 */
#include "window/transcript/ActivityTimelineView.h"

#include <QSignalSpy>
#include <algorithm>
#include <gtest/gtest.h>

namespace {
using Kind = ActivityTimelineEvent::Kind;

// A missing symbol or detail (nullopt) differs from an empty string here: the tests expect an
// empty symbol to stay empty and an empty detail to count one line. Completion and success keep
// the type's defaults, so tests that depend on them set them afterwards.
ActivityTimelineEvent event(const QString& id, Kind kind, const QString& title = QStringLiteral("t"),
                            std::optional<QString> symbol = std::nullopt, std::optional<QString> detail = std::nullopt)
{
    ActivityTimelineEvent e;
    e.id = id;
    e.kind = kind;
    e.title = title;
    e.symbolName = std::move(symbol);
    e.detail = std::move(detail);
    return e;
}

// The symbol comes before the title here, the reverse of event(), because most tool cases vary the
// symbol and leave the title at its default.
ActivityTimelineEvent tool(const QString& id, std::optional<QString> symbol, const QString& title = QStringLiteral("t"))
{
    return event(id, Kind::tool, title, std::move(symbol));
}

// Reduces items to their ids, which is enough to tell a group from a single action: a group's id
// carries the activity-group: prefix.
QStringList ids(const QList<ActivityTimelineDisplayItem>& items)
{
    QStringList result;
    for (const auto& item : items) result.append(item.id());
    return result;
}

// A message or a reasoning step ends a run of tools, and a run needs two tools to become a group.
// In m, a, b, r, c the tools a and b merge under the id of the first, while c stands alone after r
// and keeps its own id.
TEST(ActivityTimelineGrouping, RunsOfActionsBecomeGroups)
{
    const auto m = event("m", Kind::message);
    const auto r = event("r", Kind::reasoning);
    const auto a = tool("a", "terminal"), b = tool("b", "pencil"), c = tool("c", "terminal");
    const struct {
        const char* name;
        QList<ActivityTimelineEvent> events;
        QStringList ids;
    } cases[] = {
        {"empty", {}, {}},
        {"message, tool, tool, reasoning, tool", {m, a, b, r, c}, {"m", "activity-group:a", "r", "c"}},
        {"tools apart stay single", {a, r, b}, {"a", "r", "b"}},
        {"only tools are one group", {a, b, c}, {"activity-group:a"}},
        {"a lone tool keeps its id", {a}, {"a"}},
    };
    // Inside this loop c is the table's case and hides the tool c used to build the table.
    for (const auto& c : cases) EXPECT_EQ(ids(ActivityTimelineDisplayItem::make(c.events)), c.ids) << c.name;

    // A live run: one action, then a group of the same first id that keeps it while it grows.
    EXPECT_EQ(ids(ActivityTimelineDisplayItem::make({m, a})), (QStringList{"m", "a"}));
    // The second action changes the id from a to activity-group:a, so a model that matches rows by
    // id sees a different row. The third leaves the id alone, because it comes from the first
    // event.
    EXPECT_EQ(ids(ActivityTimelineDisplayItem::make({m, a, b})), (QStringList{"m", "activity-group:a"}));
    EXPECT_EQ(ids(ActivityTimelineDisplayItem::make({m, a, b, c})), (QStringList{"m", "activity-group:a"}));
}

// A summary counts the actions of each category and joins one clause per category present. In the
// worked group, the two reading symbols give 2 files and the terminal one command, while the stack
// symbol, the missing symbol and the globe all fall into the 3 tools. A count of one is written as
// a word in English and French.
TEST(ActivityTimelineGrouping, SummariesInThreeLanguages)
{
    const auto read = tool("1", "book.closed");
    const auto docRead = tool("2", "doc.text");
    const auto command = tool("3", "terminal");
    const auto search = tool("4", "magnifyingglass");
    const auto edit = tool("5", "pencil");
    const auto other = tool("6", "square.stack.3d.up");
    const auto noSymbol = tool("7", std::nullopt);
    const ActivityTimelineActionGroup worked{{read, docRead, command, other, noSymbol, tool("8", "globe")}};
    const ActivityTimelineActionGroup searchEdit{{search, edit}};
    const ActivityTimelineActionGroup twoCommands{{command, command}};
    // A count this large shows that numbers are written without a thousands separator, even in
    // English.
    QList<ActivityTimelineEvent> thousand(1000, command);
    const ActivityTimelineActionGroup many{thousand};
    // Claude's reads and commands are told by their titles first.
    const ActivityTimelineActionGroup claude{{tool("claude:tool:1", "terminal", "Utilise Read"),
                                              tool("claude:tool:2", "pencil", "Read puis Bash"),
                                              tool("claude:tool:3", std::nullopt, "Utilise Bash"),
                                              tool("claude:tool:4", "pencil", "Utilise Edit"),
                                              tool("other:1", "terminal", "Read")}};

    // The language tag is matched without regard to case or region: EN-gb reads as English, and
    // zh, zh-Hans and zh-Hant share the same Chinese wording. A language outside the three, such
    // as de, gets the French sentence.
    const struct {
        const ActivityTimelineActionGroup* group;
        const char* preference;
        const char* summary;
    } cases[] = {
        {&worked, "en", "read 2 files, ran one command and used 3 tools"},
        {&worked, "fr", "a consulté 2 fichiers et a exécuté une commande et a utilisé 3 outils"},
        {&worked, "zh-Hans", "读取了2个文件、执行了1条命令、使用了3个工具"},
        {&searchEdit, "en", "performed one search and edited one file"},
        {&searchEdit, "fr", "a effectué une recherche et a modifié un fichier"},
        {&searchEdit, "zh-Hans", "进行了1次搜索、修改了1个文件"},
        {&twoCommands, "en", "ran 2 commands"},
        {&twoCommands, "fr", "a exécuté 2 commandes"},
        {&twoCommands, "zh", "执行了2条命令"},
        {&many, "EN-gb", "ran 1000 commands"},
        {&twoCommands, "en-GB", "ran 2 commands"},
        {&twoCommands, "zh-Hant", "执行了2条命令"},
        {&twoCommands, "de", "a exécuté 2 commandes"},
        {&claude, "en", "read 2 files, ran 2 commands and edited one file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.group->summary(QString::fromUtf8(c.preference)), QString::fromUtf8(c.summary)) << c.preference;
}

// Both functions look at the title of events whose id starts with claude:tool: before they look at
// the symbol, then fall back on the symbol and last on the kind. A title naming Edit is not one of
// those recognised, so its pencil symbol decides.
TEST(ActivityTimelineView, IconsAndTitles)
{
    const auto claude = [](const QString& title, bool complete, std::optional<bool> succeeded,
                           std::optional<QString> symbol = std::nullopt) {
        auto e = tool("claude:tool:x", std::move(symbol), title);
        e.isComplete = complete;
        e.succeeded = succeeded;
        return e;
    };
    // The default is a running command whose outcome is unknown, which gives the present-tense
    // title. Passing true for complete gives the finished wording.
    const auto command = [](std::optional<QString> detail, const QString& title = QStringLiteral("Commande"),
                            bool complete = false) {
        auto e = event("c", Kind::tool, title, QStringLiteral("terminal"), std::move(detail));
        e.isComplete = complete;
        return e;
    };
    // Exactly at the length limit for a command shown in a title; the last table case adds one
    // character and loses the command.
    const QString sixtyFour(64, u'a');
    // A command comes from the detail's first non-empty line when that line starts with a $
    // prompt, otherwise from the title. The two sources are not mixed: "$ a && b" is refused as a
    // shell list, and the title's own "b" is not used in its place. A refused command leaves the
    // general wording with no command after it.
    const struct {
        const char* name;
        ActivityTimelineEvent event;
        const char* icon;
        const char* title;
    } cases[] = {
        {"claude read done", claude("Utilise Read", true, std::nullopt), "book.closed", "Lecture terminée"},
        {"claude read running", claude("Utilise Read", false, std::nullopt), "book.closed", "Lit un fichier"},
        {"claude read failed", claude("Échec de Read", true, false), "book.closed", "Échec de la lecture"},
        {"notebook read keeps its title", claude("Utilise NotebookRead", true, true), "book.closed", "Utilise NotebookRead"},
        {"claude bash", claude("Utilise Bash", true, true), "terminal", "Commande exécutée"},
        {"symbol wins after claude titles", claude("Utilise Edit", true, true, "pencil"), "pencil", "Utilise Edit"},
        {"message without symbol", event("m", Kind::message, "Bonjour"), "text.bubble", "Bonjour"},
        {"reasoning without symbol", event("r", Kind::reasoning, "Je lis"), "sparkle", "Je lis"},
        {"tool without symbol", tool("t", std::nullopt, "Outil"), "terminal", "Outil"},
        {"empty symbol is kept", tool("t", QString(), "Outil"), "", "Outil"},
        {"command from the detail", command("$ git status\nOn branch main"), "terminal", "Exécute une commande : git status"},
        {"detail's first non-empty line", command("\n\n$ make"), "terminal", "Exécute une commande : make"},
        {"quoted wrapper", command("$ /bin/zsh -lc 'npm test'"), "terminal", "Exécute une commande : npm test"},
        {"unquoted wrapper", command("$ bash -lc npm test"), "terminal", "Exécute une commande"},
        {"mismatched quotes", command("$ sh -lc \"npm test'"), "terminal", "Exécute une commande"},
        {"pipe", command("$ ls -la | head"), "terminal", "Exécute une commande"},
        {"list", command("$ a && b", "Exécute : b"), "terminal", "Exécute une commande"},
        {"substitution", command("$ echo $(date)"), "terminal", "Exécute une commande"},
        {"backslash", command("$ echo a\\ b"), "terminal", "Exécute une commande"},
        {"title when no detail", command(std::nullopt, "Exécute : make"), "terminal", "Exécute une commande : make"},
        {"title when the detail has no prompt", command("output", "Exécute : make", true), "terminal",
         "Commande exécutée : make"},
        {"64 characters", command("$ " + sixtyFour), "terminal", "Exécute une commande : aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"65 characters", command("$ " + sixtyFour + "b"), "terminal", "Exécute une commande"},
    };
    for (const auto& c : cases) {
        // QString compares null and empty strings as equal, so the empty-symbol case checks that
        // no fallback icon was chosen, not which kind of empty string came back.
        EXPECT_EQ(ActivityTimelineView::iconName(c.event), QString::fromUtf8(c.icon)) << c.name;
        EXPECT_EQ(ActivityTimelineView::rowTitle(c.event), QString::fromUtf8(c.title)) << c.name;
    }
    // The event is still incomplete, yet a known failure decides the title, so the failure wording
    // takes precedence over the running one.
    auto failed = command("$ make");
    failed.succeeded = false;
    EXPECT_EQ(ActivityTimelineView::rowTitle(failed), "Échec de la commande : make");
}

TEST(ActivityTimelineView, ShortCommandsCountCharacters)
{
    // 62 user-perceived characters with emoji and combining marks, over far more code units.
    const QString emoji = QString::fromUtf8("👍🏽");
    // The accent is a separate code point, so each repeat is two code units but one character.
    const QString combined = QString::fromUtf8("e\u0301");
    // The parts add up to 5 + 30 + 29 = 64 characters in 5 + 120 + 58 = 183 code units, so
    // counting by size() would refuse a command that fits.
    const QString sixtyFour = QStringLiteral("echo ") + emoji.repeated(30) + combined.repeated(29);
    // Guards the sample itself: if it had no more than 64 code units, the checks below could not
    // tell characters from code units.
    ASSERT_GT(sixtyFour.size(), 64);
    EXPECT_EQ(ActivityTimelineView::shortDisplayCommand(sixtyFour), sixtyFour);
    // One plain letter makes 65 characters, and the command is dropped whole rather than
    // shortened.
    EXPECT_EQ(ActivityTimelineView::shortDisplayCommand(sixtyFour + u'x'), std::nullopt);
    // Outer blanks go first, then the shell wrapper and its matching pair of quotes.
    EXPECT_EQ(ActivityTimelineView::shortDisplayCommand(QStringLiteral("  sh -lc \"ls\"  ")), QStringLiteral("ls"));
    // A single quote character cannot serve as both the opening and the closing one, so this is
    // not a quoted command.
    EXPECT_EQ(ActivityTimelineView::shortDisplayCommand(QStringLiteral("sh -lc '")), std::nullopt);
    // The quotes match, but nothing is left between them, and an empty command counts as none.
    EXPECT_EQ(ActivityTimelineView::shortDisplayCommand(QStringLiteral("sh -lc ''")), std::nullopt);
    EXPECT_EQ(ActivityTimelineView::shortDisplayCommand(QStringLiteral("   ")), std::nullopt);
}

// Messages and reasoning are named by their kind, tools by what they do. The event titled Utilise
// Read has no symbol, so its singular heading can come only from the title and id; the pencil
// gives the plural, and a search gets the general heading.
TEST(ActivityTimelineView, DetailHeadings)
{
    const struct {
        ActivityTimelineEvent event;
        const char* heading;
    } cases[] = {
        {event("m", Kind::message), "Message"},
        {event("r", Kind::reasoning), "Réflexion"},
        {tool("t", "terminal"), "Shell"},
        {tool("claude:tool:1", std::nullopt, "Utilise Read"), "Fichier"},
        {tool("t", "pencil"), "Fichiers"},
        {tool("t", "magnifyingglass"), "Détails"},
    };
    for (const auto& c : cases) EXPECT_EQ(ActivityTimelineView::detailHeading(c.event), QString::fromUtf8(c.heading));
}

// The expected heights follow 4 + 28 per action, up to a ceiling of 320: 2 actions give 60, 3 give
// 88 and 11 give 312, while 12 would give 340 and stop at the ceiling. Each open action adds 68
// plus 16 per estimated line of its text.
TEST(ActivityTimelineView, GroupHeights)
{
    const auto group = [](int n) {
        ActivityTimelineActionGroup g;
        // The ids are the indexes as text, so the sets of open ids below name events by position.
        for (int i = 0; i < n; ++i) g.events.append(tool(QString::number(i), "terminal"));
        return g;
    };
    EXPECT_EQ(ActivityTimelineView::actionGroupHeight(group(2), {}), 60);
    EXPECT_EQ(ActivityTimelineView::actionGroupHeight(group(3), {}), 88);
    EXPECT_EQ(ActivityTimelineView::actionGroupHeight(group(11), {}), 312);
    EXPECT_EQ(ActivityTimelineView::actionGroupHeight(group(12), {}), 320);

    auto two = group(2);
    two.events[0].detail = QString(200, u'x');
    // 200 characters without a line feed are counted as three lines: 60 + 3 * 16 + 68 = 176.
    EXPECT_EQ(ActivityTimelineView::actionGroupHeight(two, {"0"}), 176);
    two.events[0].detail = QStringList(12, QString(10, u'x')).join(u'\n');
    // Twelve lines would add 12 * 16 + 68 = 260, but the text part stops at 180, so one open
    // action adds at most 248 here.
    EXPECT_EQ(ActivityTimelineView::actionGroupHeight(two, {"0"}), 60 + 248);
    // An empty detail counts one line, not the title; without detail the title counts.
    two.events[0].detail = QString();
    EXPECT_EQ(ActivityTimelineView::actionGroupHeight(two, {"0"}), 60 + 16 + 68);
    two.events[0].detail.reset();
    two.events[0].title = QString(92, u'x');
    // A title of 92 characters is counted as two lines, which puts the estimated line width below
    // 92.
    EXPECT_EQ(ActivityTimelineView::actionGroupHeight(two, {"0"}), 60 + 32 + 68);
    // Ids of no event of the group add nothing; the total stops at 320.
    EXPECT_EQ(ActivityTimelineView::actionGroupHeight(two, {"other"}), 60);
    two.events[1].detail = QString(10'000, u'y');
    // Here the parts come to 60 + 100 + 248 = 408, so the group's ceiling applies on top of the
    // limit for one action.
    EXPECT_EQ(ActivityTimelineView::actionGroupHeight(two, {"0", "1"}), 320);
}

TEST(ActivityTimelineState, StatusesAndDetails)
{
    auto e = tool("t", "terminal", "Exécute : make");
    // Changes the shared event and returns the wording together with the failure flag, since the
    // two are decided separately and can disagree.
    const auto status = [&](bool complete, std::optional<bool> succeeded) {
        e.isComplete = complete;
        e.succeeded = succeeded;
        return std::pair{ActivityTimelineState::statusText(e, QStringLiteral("fr")), ActivityTimelineState::statusIsFailure(e)};
    };
    EXPECT_EQ(status(false, std::nullopt), std::pair(QStringLiteral("En cours…"), false));
    // A failure reported before completion is already flagged as one, although the text still says
    // the action is running.
    EXPECT_EQ(status(false, false), std::pair(QStringLiteral("En cours…"), true));
    EXPECT_EQ(status(true, std::nullopt), std::pair(QStringLiteral("Terminé"), false));
    EXPECT_EQ(status(true, true), std::pair(QStringLiteral("✓ Réussite"), false));
    EXPECT_EQ(status(true, false), std::pair(QStringLiteral("Échec"), true));

    e.detail = QString();
    // For the text shown, an empty detail gives way to the title, unlike in the height estimate,
    // where it counts as one line of its own.
    EXPECT_EQ(ActivityTimelineState::detailText(e), e.title);
    e.detail = QStringLiteral("$ make\nok");
    EXPECT_EQ(ActivityTimelineState::detailText(e), *e.detail);
}

// Toggles `id` and checks that every value it changed was announced to the views.
void toggleAnnounced(ActivityTimelineState& state, const QString& id)
{
    // Takes every role of every row, in the order of roleNames().keys(). The comparison below uses
    // the same order, so a position r means the same role in both snapshots.
    const auto values = [&] {
        QList<QVariantList> rows;
        for (int row = 0; row < state.rowCount(); ++row) {
            QVariantList roles;
            for (int role : state.roleNames().keys()) roles.append(state.data(state.index(row), role));
            rows.append(roles);
        }
        return rows;
    };
    const QList<QVariantList> before = values();
    // Created after the first snapshot and before the toggle, so it records just what the toggle
    // emits.
    QSignalSpy changed(&state, &QAbstractItemModel::dataChanged);
    state.toggle(id);
    const QList<QVariantList> after = values();
    const QList<int> roles = state.roleNames().keys();
    // Rows are matched by position, which requires that a toggle neither adds nor removes rows.
    for (int row = 0; row < before.size(); ++row) {
        for (int r = 0; r < roles.size(); ++r) {
            // An unchanged value needs no signal; announcing more than what changed is accepted.
            if (before[row][r] == after[row][r]) continue;
            // One signal must cover both the row, within its inclusive range, and the role. In Qt
            // an empty role list in dataChanged means that all roles may have changed, so it
            // covers any of them.
            const bool announced = std::ranges::any_of(changed, [&](const QList<QVariant>& signal) {
                const QList<int> named = signal.at(2).value<QList<int>>();
                return signal.at(0).toModelIndex().row() <= row && row <= signal.at(1).toModelIndex().row() &&
                       (named.isEmpty() || named.contains(roles[r]));
            });
            EXPECT_TRUE(announced) << "row " << row << " role " << state.roleNames().value(roles[r]).constData();
        }
    }
}

TEST(ActivityTimelineState, OpenRowsSurviveALiveTimelineGrowing)
{
    ActivityTimelineState state;
    state.setAppLanguage(QStringLiteral("fr"));
    // Both spies live through the whole test and are cleared before each step whose insertions and
    // removals are counted.
    QSignalSpy inserted(&state, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&state, &QAbstractItemModel::rowsRemoved);
    const auto m = event("m", Kind::message, "Je regarde");
    // Not const, because the same action is completed later under the same id, as a live update
    // would do.
    auto a = tool("a", "terminal", "Exécute : ls");
    const auto b = tool("b", "pencil", "Modifie");

    state.setEvents(QList{m, a});
    ASSERT_EQ(state.rowCount(), 2);
    toggleAnnounced(state, "a");
    // An id that matches no row must not disturb the action that is already open.
    state.toggle("m-not-a-row");
    EXPECT_TRUE(state.isExpanded("a"));
    // The action has no detail, so its open row shows the title as it was given, not the reworded
    // row title.
    EXPECT_EQ(state.data(state.index(1), ActivityTimelineState::DetailRole).toString(), "Exécute : ls");
    EXPECT_EQ(state.data(state.index(1), ActivityTimelineState::AccessibleValueRole).toString(), "Développé");

    // The same action completes: the row changes in place and stays open.
    a.isComplete = true;
    a.succeeded = true;
    // Drops the insertions from the first fill, so the zero counts below speak for this update
    // alone.
    inserted.clear();
    removed.clear();
    state.setEvents(QList{m, a});
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(state.data(state.index(1), ActivityTimelineState::TextRole).toString(), "Commande exécutée : ls");
    EXPECT_EQ(state.data(state.index(1), ActivityTimelineState::StatusTextRole).toString(), "✓ Réussite");
    EXPECT_TRUE(state.data(state.index(1), ActivityTimelineState::ExpandedRole).toBool());

    // It becomes the first of a group: a new row, closed; the message row stays.
    state.setEvents(QList{m, a, b});
    ASSERT_EQ(state.rowCount(), 2);
    // The spies were last cleared before the previous update, which removed nothing, so this one
    // removal is the row of a giving way to the group.
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(state.data(state.index(1), ActivityTimelineState::ItemIDRole).toString(), "activity-group:a");
    EXPECT_FALSE(state.data(state.index(1), ActivityTimelineState::ExpandedRole).toBool());
    EXPECT_EQ(state.data(state.index(1), ActivityTimelineState::TextRole).toString(),
              "a exécuté une commande et a modifié un fichier");
    // The open action keeps its place in the group's height; a closed group draws no actions.
    EXPECT_EQ(state.data(state.index(1), ActivityTimelineState::GroupHeightRole).toDouble(), 60 + 16 + 68);
    EXPECT_TRUE(state.data(state.index(1), ActivityTimelineState::GroupEventsRole).toList().isEmpty());

    // Opened, it lists its actions, the open one still open; closing it shrinks the list.
    toggleAnnounced(state, "activity-group:a");
    const QVariantList inner = state.data(state.index(1), ActivityTimelineState::GroupEventsRole).toList();
    ASSERT_EQ(inner.size(), 2);
    EXPECT_TRUE(inner[0].toMap()["expanded"].toBool());
    // The action has no row of its own any more, so closing it must be announced as a change of
    // the group's row: both its height and its list of actions differ.
    toggleAnnounced(state, "a");
    EXPECT_EQ(state.data(state.index(1), ActivityTimelineState::GroupHeightRole).toDouble(), 60);
    // Opens the action again, so the next update runs with both the group and an action inside it
    // open.
    state.toggle("a");

    // A further action keeps the group open and in place.
    inserted.clear();
    removed.clear();
    state.setEvents(QList{m, a, b, tool("c", "terminal")});
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_TRUE(state.data(state.index(1), ActivityTimelineState::ExpandedRole).toBool());
    // The list is filled because the group stayed open; a closed group would give an empty one.
    EXPECT_EQ(state.data(state.index(1), ActivityTimelineState::GroupEventsRole).toList().size(), 3);

    // Hover: entering takes it, leaving any row clears it.
    state.setHovered("m", true);
    // No leave of m comes first: a single hovered id is kept, and the later entry replaces the
    // earlier.
    state.setHovered("activity-group:a", true);
    EXPECT_EQ(state.hoveredID(), "activity-group:a");
    // The leave names m while the group is hovered, and the hover is cleared all the same.
    state.setHovered("m", false);
    EXPECT_EQ(state.hoveredID(), QString());
}

TEST(ActivityTimelineState, OneItemOfAFinishedTurn)
{
    const ActivityTimelineActionGroup group{{tool("a", "terminal"), tool("b", "terminal")}};
    ActivityTimelineState state;
    // A finished turn hands over one ready-made item instead of events to group; the row's id
    // still comes from the group's first action.
    state.setItem(ActivityTimelineDisplayItem{group});
    EXPECT_FALSE(state.isEmpty());
    ASSERT_EQ(state.rowCount(), 1);
    EXPECT_EQ(state.data(state.index(0), ActivityTimelineState::ItemIDRole).toString(), "activity-group:a");

    // An empty event list is valid input and gives no rows, rather than a placeholder row.
    ActivityTimelineState empty;
    empty.setEvents(QList<ActivityTimelineEvent>{});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.rowCount(), 0);
}
} // namespace
