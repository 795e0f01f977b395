/*
 * Tests the way from projects and chats to the sidebar's list. SidebarRowsStore flattens project
 * groups into section, project and thread rows and keeps the result until the revision or the
 * collapsed set changes; SidebarRowsModel takes such a list in apply and turns the difference from
 * its current rows into insert, remove, move and change signals. The helpers build small hosts,
 * chats and groups, and compare lists by row id. A collapsed set goes to both store and model,
 * which must agree. Colours and click routing are checked apart, as plain functions.
 */
#include "window/sidebar/SidebarClickSurface.h"
#include "window/sidebar/SidebarRows.h"
#include "window/sidebar/SidebarRowsModel.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
// machine("m1") is named "Machine m1" and has the home folder "/home/m1", which a later test uses
// as a project. Without an alias it is a local machine; the tooltip test gives one to get a remote
// project.
Host machine(const QString& id, std::optional<QString> alias = std::nullopt)
{
    return Host{id, QStringLiteral("Machine ") + id, std::move(alias), QStringLiteral("/home/") + id};
}

ChatThread chat(const QString& id, const QString& host, const QString& folder, double updatedAt)
{
    ChatThread thread;
    thread.id = id;
    thread.title = QStringLiteral("Chat ") + id;
    thread.accountID = QStringLiteral("A");
    thread.hostID = host;
    thread.workDirectory = folder;
    thread.updatedAt = Date{updatedAt};
    return thread;
}

// No section means no configuration at all, while an empty string makes a configuration whose
// section is empty. The two give different headings: "Projets" for the first, an empty title for
// the second.
ProjectGroup group(const Host& host, const QString& directory, QList<ChatThread> threads = {},
                   std::optional<QString> section = std::nullopt)
{
    std::optional<ProjectConfiguration> configuration;
    if (section)
        configuration = ProjectConfiguration{host.id, directory, QStringLiteral("P"), {directory}, false, *section, false};
    return ProjectGroup{host, directory, std::move(threads), configuration};
}

QStringList ids(const QList<SidebarListRow>& rows)
{
    QStringList result;
    for (const SidebarListRow& row : rows) result.append(row.id());
    return result;
}

// Reads the ids through the model's role, as a view would, so that they can be compared with those
// of the list given to apply.
QStringList ids(const SidebarRowsModel& model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(model.index(row).data(SidebarRowsModel::RowIDRole).toString());
    return result;
}

TEST(SidebarRowsStore, SectionsProjectsAndChatsInTheGivenOrder)
{
    const Host m1 = machine(QStringLiteral("m1"));
    // In this order the headings are "Sans projet", "Projets" for app and lib together, an empty
    // one, then "Favoris".
    const QList<ProjectGroup> groups = {
        group(m1, QStringLiteral("/"), {}, QStringLiteral("Favoris")),
        group(m1, QStringLiteral("/Users/a/app"), {chat(QStringLiteral("c9"), QStringLiteral("m1"), QStringLiteral("/Users/a/app"), 2)}),
        group(m1, QStringLiteral("/Users/a/lib")),
        group(m1, QStringLiteral("/Users/a/empty"), {}, QString()),
        group(m1, QStringLiteral("/Users/a/fav"), {}, QStringLiteral("Favoris")),
    };
    // A section row takes its id from the first project under it: app and lib share
    // "section:m1:/Users/a/app". This keeps ids unique when a title occurs twice, as in the last
    // case, where "/x" and "/" both stand under "Sans projet".
    const struct {
        const char* name;
        QList<ProjectGroup> groups;
        QSet<QString> collapsed;
        QStringList expected;
    } cases[] = {
        {"no groups", {}, {}, {}},
        {"the '/' group is 'Sans projet' whatever its section; adjacent projects share a section row",
         groups, {},
         {"section:m1:/", "project:m1:/", "section:m1:/Users/a/app", "project:m1:/Users/a/app", "thread:c9",
          "project:m1:/Users/a/lib", "section:m1:/Users/a/empty", "project:m1:/Users/a/empty",
          "section:m1:/Users/a/fav", "project:m1:/Users/a/fav"}},
        {"a collapsed project keeps its section and header", groups, {QStringLiteral("m1:/Users/a/app")},
         {"section:m1:/", "project:m1:/", "section:m1:/Users/a/app", "project:m1:/Users/a/app",
          "project:m1:/Users/a/lib", "section:m1:/Users/a/empty", "project:m1:/Users/a/empty",
          "section:m1:/Users/a/fav", "project:m1:/Users/a/fav"}},
        {"a title met again after another section starts a second section",
         {group(m1, QStringLiteral("/x"), {}, QStringLiteral("Sans projet")), group(m1, QStringLiteral("/y")),
          group(m1, QStringLiteral("/"))},
         {},
         {"section:m1:/x", "project:m1:/x", "section:m1:/y", "project:m1:/y", "section:m1:/", "project:m1:/"}},
    };
    for (const auto& c : cases) {
        // A new store for each case, since all of them use revision 0 and a kept result must not
        // pass from one to the next.
        SidebarRowsStore store;
        const QList<ProjectGroup> source = c.groups;
        EXPECT_EQ(ids(store.rows(0, c.collapsed, [&]() -> const QList<ProjectGroup>& { return source; })),
                  c.expected)
            << c.name;
    }

    SidebarRowsStore store;
    const QList<SidebarListRow>& rows = store.rows(0, {}, [&]() -> const QList<ProjectGroup>& { return groups; });
    // Rows 0 and 1 are the "/" section and project, 2 to 5 are the "Projets" heading, app, its
    // chat c9 and lib, so the third heading is at row 6.
    EXPECT_EQ(rows.at(0).asSection()->title, QStringLiteral("Sans projet"));
    EXPECT_EQ(rows.at(2).asSection()->title, QStringLiteral("Projets"));
    EXPECT_EQ(rows.at(6).asSection()->title, QString()) << "an empty section stays empty";
}

TEST(SidebarRowsStore, RebuildsOnlyForANewRevisionOrAnotherCollapsedSet)
{
    const QList<ProjectGroup> groups = {group(machine(QStringLiteral("m1")), QStringLiteral("/"))};
    int produced = 0;
    // Counts its calls: the store asks for the groups when it builds and not when it has a kept
    // result. Groups changed under the same revision would therefore go unnoticed, so a caller
    // must raise the revision with each change.
    const SidebarRowsStore::Groups producer = [&]() -> const QList<ProjectGroup>& {
        ++produced;
        return groups;
    };
    SidebarRowsStore store;
    // The count is cumulative over one store. The fifth step passes another set object with the
    // same key and stays at 3, so sets are compared by content; the last returns to an empty set
    // already seen and still builds, so one result is kept, not one per set.
    const struct {
        const char* name;
        qint64 revision;
        QSet<QString> collapsed;
        int producedAfter;
    } steps[] = {
        {"first request builds", 0, {}, 1},
        {"same arguments hit", 0, {}, 1},
        {"a new revision builds", 1, {}, 2},
        {"a collapsed key builds", 1, {QStringLiteral("m1:/")}, 3},
        {"an equal set made anew hits", 1, QSet<QString>{QStringLiteral("m1:/")}, 3},
        {"unfolding builds", 1, {}, 4},
    };
    for (const auto& step : steps) {
        store.rows(step.revision, step.collapsed, producer);
        EXPECT_EQ(produced, step.producedAfter) << step.name;
    }
}

TEST(SidebarMetrics, BlendMovesTheBaseTowardsTheTint)
{
    const QColor base(35, 35, 35);
    EXPECT_EQ(SidebarMetrics::blend(base, Qt::white, 0), base);
    EXPECT_EQ(SidebarMetrics::blend(base, Qt::white, 1), QColor(Qt::white));
    // Half way from 0, 0, 0 to 200, 100, 0 is 100, 50, 0. The base's alpha of 128 takes no part in
    // it.
    const QColor mixed = SidebarMetrics::blend(QColor(0, 0, 0, 128), QColor(200, 100, 0), 0.5);
    EXPECT_EQ(mixed, QColor(100, 50, 0)) << "opaque, whatever the base's alpha";
    EXPECT_EQ(SidebarMetrics::blend(QColor(), Qt::white, 0.5), QColor()) << "no blend: the base itself";
    // The hover patch matches the row's fill over the sidebar surface.
    EXPECT_EQ(SidebarClickSurface::patchColor(false, true).name(), QColor(50, 50, 50).name());
    // Five hundredths of the way from 249 to about 28 gives about 238 per channel. name() compares
    // the red, green and blue parts and leaves alpha out.
    EXPECT_EQ(SidebarClickSurface::patchColor(true, false).name(),
              SidebarMetrics::blend(QColor(249, 249, 249), QColor(26, 28, 31), 0.05).name());
}

TEST(SidebarClickSurface, ReleasesRouteToSelectRenameOrMenu)
{
    using SidebarClickSurface::Command;
    // On this row of 240 by 32 the menu square takes in x = 206 and y = 28, but not x = 205.5 or y
    // = 29. The point sent with a menu command is measured from the right edge: a click at x = 220
    // gives 240 - 220 = 20, one at x = 12 gives 228, and y is unchanged. A release outside the row
    // gives the default Click, which carries no command to run.
    const QSizeF row(240, 32);
    const struct {
        const char* name;
        QPointF point;
        bool right;
        int count;
        SidebarClickSurface::Click expected;
    } cases[] = {
        {"a click selects", {50, 16}, false, 1, {Command::select, {}}},
        {"the second click of a double click renames", {50, 16}, false, 2, {Command::rename, {}}},
        {"further clicks rename again", {50, 16}, false, 3, {Command::rename, {}}},
        {"the menu square opens the menu", {220, 10}, false, 1, {Command::menu, {20, 10}}},
        {"whatever the click count", {206, 28}, false, 2, {Command::menu, {34, 28}}},
        {"just left of the square selects", {205.5, 10}, false, 1, {Command::select, {}}},
        {"below the square selects", {220, 29}, false, 1, {Command::select, {}}},
        {"a right click anywhere opens the menu", {12, 30}, true, 1, {Command::menu, {228, 30}}},
        {"a right click on the square too", {220, 10}, true, 1, {Command::menu, {20, 10}}},
        {"released outside the row", {50, 40}, false, 1, {}},
        {"right button released outside", {-3, 10}, true, 1, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SidebarClickSurface::route(c.point, row, c.right, c.count), c.expected) << c.name;
}

// Random edits of a sidebar of projects and chats: each applied to the list equals a fresh build.
struct RandomSidebar {
    // The fixed seed gives the same numbers on each run, so a failing step can be met again.
    QRandomGenerator random{20240601};
    QList<Host> hosts{machine(QStringLiteral("m1")), machine(QStringLiteral("m2"), QStringLiteral("alias-2"))};
    QList<ChatThread> threads;
    QList<ProjectConfiguration> configurations;
    // Keys have the form "m1:/work/p3", host id then folder, as in the row ids after their prefix.
    QSet<QString> collapsed;
    // Grows and never goes back, so the id of a removed chat is not given to a new one, which
    // would look like a change of the same row.
    int nextID = 0;

    // Six folders on two machines are few enough for chats, configurations and collapsed keys to
    // meet often in the same project.
    QString folder() { return QStringLiteral("/work/p%1").arg(random.bounded(6)); }
    QString hostID() { return hosts.at(random.bounded(int(hosts.size()))).id; }

    void add()
    {
        // About one chat in five goes to "/", the group without a project. Activity starts between
        // 0 and 999.
        threads.append(chat(QStringLiteral("c%1").arg(nextID++), hostID(), random.bounded(5) == 0 ? QStringLiteral("/") : folder(),
                            random.bounded(1000)));
    }

    // One of eight edits, each as likely. Those that need a chat do nothing when the list is
    // empty, and some may leave the rows as they were, so a step can also be an apply without any
    // difference.
    void edit()
    {
        switch (random.bounded(8)) {
        case 0:
            add();
            break;
        case 1:
            if (!threads.isEmpty()) threads.removeAt(random.bounded(int(threads.size())));
            break;
        case 2:
            if (!threads.isEmpty()) threads[random.bounded(int(threads.size()))].title = QStringLiteral("T%1").arg(random.bounded(100));
            break;
        case 3:
            // From 1000 to 1999, above what add() gives, so the chat passes those whose activity
            // was never edited and its project may move too.
            if (!threads.isEmpty()) threads[random.bounded(int(threads.size()))].updatedAt = Date{double(1000 + random.bounded(1000))};
            break;
        case 4:
            if (!threads.isEmpty()) {
                ChatThread& thread = threads[random.bounded(int(threads.size()))];
                thread.isPinned = !thread.isPinned;
                thread.isReady = random.bounded(2) == 0;
            }
            break;
        case 5: {
            const QString host = hostID();
            const QString directory = folder();
            // The old configuration for the same machine and folder goes first, so that at most
            // one exists for each pair.
            configurations.removeIf([&](const ProjectConfiguration& c) { return c.hostID == host && c.directory == directory; });
            configurations.append({host, directory, QStringLiteral("N%1").arg(random.bounded(9)), {directory},
                                   random.bounded(2) == 0,
                                   random.bounded(2) == 0 ? QStringLiteral("Favoris") : QStringLiteral("Projets"),
                                   random.bounded(6) == 0});
            break;
        }
        case 6: {
            const QString key = hostID() + QLatin1Char(':') + folder();
            // remove() tells whether the key was there, so the same line folds an open project and
            // unfolds a folded one.
            if (!collapsed.remove(key)) collapsed.insert(key);
            break;
        }
        default:
            // The chat stays in threads with an archive date; it is up to the grouping to leave it
            // out of the rows.
            if (!threads.isEmpty()) threads[random.bounded(int(threads.size()))].archivedAt = Date{5};
            break;
        }
    }

    QList<SidebarListRow> build(qint64 revision)
    {
        const QList<ProjectGroup> groups = groupProjects(hosts, threads, configurations);
        // A store of its own for each build, so the list is computed from nothing and can serve as
        // the reference for the model, which has lived through all the earlier steps. It is
        // returned by value because the store ends here.
        SidebarRowsStore store;
        return store.rows(revision, collapsed, [&]() -> const QList<ProjectGroup>& { return groups; });
    }
};

TEST(SidebarRowsModel, RandomEditsApplyAsDifferencesEqualToAFreshBuild)
{
    RandomSidebar sidebar;
    for (int i = 0; i < 30; ++i) sidebar.add();
    SidebarRowsModel model;
    // Checks the model's consistency at each signal it sends and aborts on a violation, so a wrong
    // range or a signal at the wrong moment fails even if the final rows are right.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    for (int step = 0; step < 400; ++step) {
        // One to four edits before each apply, so that the model also meets insertions, removals
        // and moves mixed in one difference. The number is drawn once per step.
        for (int edits = 1 + sidebar.random.bounded(4); edits > 0; --edits) sidebar.edit();
        const QList<SidebarListRow> fresh = sidebar.build(step);
        // The new rows already lack the chats of collapsed projects; the model needs the set as
        // well, to choose the chevron of each project header.
        model.setCollapsed(sidebar.collapsed);
        model.apply(fresh);
        // Asserted before the loop below, which reads fresh at the model's row numbers and needs
        // both lists to have the same length.
        ASSERT_EQ(ids(model), ids(fresh)) << "step " << step;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            const SidebarListRow& expected = fresh.at(row);
            // Equal ids do not prove equal content: a renamed chat keeps its id, so titles and
            // flags are compared too, to catch a row the model failed to update.
            const QString title = expected.asSection()   ? expected.asSection()->title
                                  : expected.asProject() ? expected.asProject()->title()
                                                         : expected.asThread()->title;
            ASSERT_EQ(index.data(SidebarRowsModel::TitleRole).toString(), title) << "step " << step << " row " << row;
            if (const ChatThread* thread = expected.asThread()) {
                ASSERT_EQ(index.data(SidebarRowsModel::IsPinnedRole).toBool(), thread->isPinned);
                ASSERT_EQ(index.data(SidebarRowsModel::ReadyRole).toBool(), thread->isReady);
            }
        }
    }
    EXPECT_EQ(resets.size(), 0) << "never a reset";
}

// The signals one edit of a large list sends: one per changed row.
TEST(SidebarRowsModel, OneEditSendsOneSignal)
{
    const Host m1 = machine(QStringLiteral("m1"));
    QList<ChatThread> threads;
    // Chat i lies in project i % 7 and has activity 1000 + i. The newest, c199, is in p3, which
    // therefore comes first, followed by p2 with c198 and p1 with c197.
    for (int i = 0; i < 200; ++i)
        threads.append(chat(QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("m1"),
                            QStringLiteral("/work/p%1").arg(i % 7), 1000 + i));
    const auto build = [&](const QList<ChatThread>& chats, qint64 revision) {
        const QList<ProjectGroup> groups = groupProjects({m1}, chats, {});
        SidebarRowsStore store;
        return store.rows(revision, {}, [&]() -> const QList<ProjectGroup>& { return groups; });
    };

    // Counts signals, not rows: a project that moves with its chats as one block counts as one
    // move.
    struct Counts {
        int inserted = 0, removed = 0, moved = 0, changed = 0;
        bool operator==(const Counts&) const = default;
    };
    // The numbers follow from the data. Chat c8 is in p1: activity 1180.5 puts it between c183 and
    // c176, below c197, so the project stays where it is and one row moves. Activity 1300 passes
    // c199, so p1 moves to the top, c8 moves to the top of p1 and the heading changes. The folder
    // "/home/m1" is the machine's home and already has a header, so its first chat adds one row,
    // not two.
    const struct {
        const char* name;
        std::function<void(QList<ChatThread>&)> edit;
        Counts expected;
    } cases[] = {
        {"renamed", [](QList<ChatThread>& c) { c[50].title = QStringLiteral("Renommé"); }, {0, 0, 0, 1}},
        {"moved up by activity, within its project", [](QList<ChatThread>& c) { c[8].updatedAt = Date{1180.5}; }, {0, 0, 1, 0}},
        {"created", [](QList<ChatThread>& c) { c.append(chat(QStringLiteral("new"), QStringLiteral("m1"), QStringLiteral("/work/p3"), 1100.5)); }, {1, 0, 0, 0}},
        {"archived", [](QList<ChatThread>& c) { c[120].archivedAt = Date{3}; }, {0, 1, 0, 0}},
        {"ready", [](QList<ChatThread>& c) { c[3].isReady = true; }, {0, 0, 0, 1}},
        // The project goes first with its chats, the chat goes first in it, the heading now
        // names another first project.
        {"moved up by activity, its project first", [](QList<ChatThread>& c) { c[8].updatedAt = Date{1300}; }, {0, 0, 2, 1}},
        // Its header gains the chevron it had not.
        {"the first chat of a project without chats",
         [](QList<ChatThread>& c) { c.append(chat(QStringLiteral("new"), QStringLiteral("m1"), QStringLiteral("/home/m1"), 900)); },
         {1, 0, 0, 1}},
        {"created in a project that goes first",
         [](QList<ChatThread>& c) { c.append(chat(QStringLiteral("new"), QStringLiteral("m1"), QStringLiteral("/work/p5"), 1300)); },
         {1, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        SidebarRowsModel model;
        // Filled before the connections are made, so that the insertions of the first 200 chats
        // are not counted.
        model.apply(build(threads, 0));
        // Each case edits its own copy and so starts from the same list.
        QList<ChatThread> edited = threads;
        c.edit(edited);
        Counts counts;
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++counts.inserted; });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++counts.removed; });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, [&] { ++counts.moved; });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++counts.changed; });
        const QList<SidebarListRow> fresh = build(edited, 1);
        model.apply(fresh);
        EXPECT_EQ(ids(model), ids(fresh)) << c.name;
        EXPECT_EQ(counts, c.expected) << c.name << ": " << counts.inserted << " " << counts.removed << " "
                                      << counts.moved << " " << counts.changed;
    }
}

// A project's chevron tells whether its chats show; a project without chats has nothing to
// open and shows none, collapsed or not.
TEST(SidebarRowsModel, ChevronOfAProjectHeader)
{
    const Host m1 = machine(QStringLiteral("m1"));
    const ChatThread one = chat(QStringLiteral("c"), QStringLiteral("m1"), QStringLiteral("/p"), 1);
    // Both groups have no configuration, so they share one heading; what sets them apart is that
    // "/vide" has no chats.
    const QList<ProjectGroup> groups = {group(m1, QStringLiteral("/p"), {one}), group(m1, QStringLiteral("/vide"))};
    const struct {
        const char* project;
        bool collapsed;
        const char* chevron;
    } cases[] = {
        {"project:m1:/p", false, "chevron.down"},
        {"project:m1:/p", true, "chevron.right"},
        {"project:m1:/vide", false, ""},
        {"project:m1:/vide", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.project) + (c.collapsed ? " collapsed" : ""));
        SidebarRowsModel model;
        SidebarRowsStore store;
        // Drops the 8 characters of "project:", which leaves the key used in the collapsed set:
        // "project:m1:/p" gives "m1:/p".
        const QString key = QString::fromUtf8(c.project).mid(8);
        const QSet<QString> collapsed = c.collapsed ? QSet<QString>{key} : QSet<QString>{};
        // The same set goes to the model and the store; with different ones the chevron would not
        // match the chats shown.
        model.setCollapsed(collapsed);
        model.apply(store.rows(0, collapsed, [&]() -> const QList<ProjectGroup>& { return groups; }));
        const QModelIndex project = model.index(model.rowOf(QString::fromUtf8(c.project)));
        // A project missing from the rows would give an invalid index, whose empty data would pass
        // for the expected empty chevron of "/vide".
        ASSERT_TRUE(project.isValid());
        EXPECT_EQ(project.data(SidebarRowsModel::ChevronRole).toString(), c.chevron);
    }
}

TEST(SidebarRowsModel, TitlesAndTooltipsOfTheRows)
{
    const Host remote = machine(QStringLiteral("m2"), QStringLiteral("alias-2"));
    ChatThread worktree = chat(QStringLiteral("w"), QStringLiteral("m2"), QStringLiteral("/w/feature"), 5);
    worktree.worktreeBranch = QStringLiteral("feature");
    // Holds three kinds of line break: a line feed, a carriage return with line feed, and the
    // Unicode line separator at the end.
    worktree.title = QStringLiteral("ligne un\nligne deux\r\nfin\u2028");
    ChatThread plain = chat(QStringLiteral("p"), QStringLiteral("m2"), QStringLiteral("/w/feature"), 4);
    SidebarRowsModel model;
    SidebarRowsStore store;
    // Two chats in the same folder, one with a branch and one without, so that their tooltips
    // differ by the branch alone.
    const QList<ProjectGroup> groups = {group(remote, QStringLiteral("/w/feature"), {worktree, plain})};
    model.apply(store.rows(0, {}, [&]() -> const QList<ProjectGroup>& { return groups; }));

    const QModelIndex project = model.index(model.rowOf(QStringLiteral("project:m2:/w/feature")));
    EXPECT_EQ(project.data(SidebarRowsModel::ToolTipRole), QStringLiteral("Machine m2 · /w/feature"));
    EXPECT_TRUE(project.data(SidebarRowsModel::IsRemoteRole).toBool());
    EXPECT_EQ(project.data(SidebarRowsModel::SSHAliasRole), QStringLiteral("alias-2"));
    // The group has no configuration, so its section is the default one.
    EXPECT_EQ(project.data(SidebarRowsModel::SectionRole), QStringLiteral("Projets"));
    const QModelIndex first = model.index(model.rowOf(QStringLiteral("thread:w")));
    // Each break character becomes one space: the pair \r\n gives two before "fin", and the final
    // separator leaves one at the end, as nothing is trimmed or merged.
    EXPECT_EQ(first.data(SidebarRowsModel::TitleRole), QStringLiteral("ligne un ligne deux  fin "));
    EXPECT_EQ(first.data(SidebarRowsModel::ToolTipRole), QStringLiteral("feature · /w/feature"));
    const QModelIndex second = model.index(model.rowOf(QStringLiteral("thread:p")));
    EXPECT_EQ(second.data(SidebarRowsModel::ToolTipRole), QStringLiteral("/w/feature"));
    EXPECT_EQ(second.data(SidebarRowsModel::WorktreeBranchRole), QString());
}
} // namespace
