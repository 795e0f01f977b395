/*
 * Exercises the model behind the code pane's tabs without showing a window: titles and labels, the
 * JSON a chat's tab session is stored as, the choice of a browser tab to bring back, and the
 * per-chat memory over the user defaults. The label ties these together, since the stored form
 * writes a tab's mode as its label and must turn it back into the mode. A saved session is in
 * memory at once and reaches the store after a delay, or sooner through a read or a flush, so the
 * memory tests look at the two places separately.
 */
#include "code/pane/WorkspaceTabs.h"
#include "platform/UserDefaults.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

const QUuid first = QUuid::fromString(QStringLiteral("{0a1b2c3d-0000-4000-8000-00000000000a}"));
const QUuid second = QUuid::fromString(QStringLiteral("{0a1b2c3d-0000-4000-8000-00000000000b}"));

// Leaving the path out makes a tab without a file, which is not the same as an empty path: the
// title tests rely on the difference.
WorkspaceTab tab(const QUuid& id, CodePaneMode mode, std::optional<QString> path = std::nullopt)
{
    return WorkspaceTab{id, mode, std::move(path)};
}

} // namespace

TEST(WorkspaceTabs, ModesReadAsTheirLabels)
{
    // The title is kept apart from the label because a browser tab without a path reads "Nouvel
    // onglet" while its label stays "Navigateur"; in the other rows the two agree.
    struct Case {
        CodePaneMode mode;
        QString label;
        QString symbol;
        QString title;
    };
    const QList<Case> cases{
        {CodePaneMode::changes, "Modifications", "square.stack.3d.up", "Modifications"},
        {CodePaneMode::worktree, "\u00C9tat Git", "point.3.connected.trianglepath.dotted", "\u00C9tat Git"},
        {CodePaneMode::branch, "Branche", "arrow.triangle.branch", "Branche"},
        {CodePaneMode::projectFiles, "Fichiers", "folder", "Fichiers"},
        {CodePaneMode::contentSearch, "Recherche", "magnifyingglass", "Recherche"},
        {CodePaneMode::terminal, "Terminal", "terminal", "Terminal"},
        {CodePaneMode::browser, "Navigateur", "globe", "Nouvel onglet"},
        {CodePaneMode::sideChat, "Chat lat\u00E9ral", "bubble.left", "Chat lat\u00E9ral"},
        {CodePaneMode::agentTree, "Agent Tree", "point.3.connected.trianglepath.dotted", "Agent Tree"},
        {CodePaneMode::appearance, "Apparence", "paintpalette", "Apparence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        EXPECT_EQ(CodePaneModes::label(c.mode), c.label);
        EXPECT_EQ(CodePaneModes::symbol(c.mode), c.symbol);
        EXPECT_EQ(tab(first, c.mode).title(), c.title);
        // The way back must hold for each mode in the table, because a stored session names modes
        // by label. Two modes sharing a label would fail here, whereas symbols may repeat, as
        // worktree and agentTree show.
        EXPECT_EQ(CodePaneModes::fromLabel(c.label), c.mode);
    }
    // The table above has ten modes and this list nine: appearance is left out of the list, yet
    // its label can still be read back.
    EXPECT_EQ(CodePaneModes::allCases().size(), 9);
    EXPECT_FALSE(CodePaneModes::allCases().contains(CodePaneMode::appearance));
    EXPECT_EQ(CodePaneModes::allCases().first(), CodePaneMode::changes);
    EXPECT_EQ(CodePaneModes::allCases().last(), CodePaneMode::agentTree);

    // Canonically equal texts read alike; nothing else is forgiven.
    EXPECT_EQ(CodePaneModes::fromLabel(QStringLiteral("E\u0301tat Git")), CodePaneMode::worktree);
    for (const QString& text : {"modifications", " Fichiers", "Fichiers ", "changes", "", "Etat Git"})
        EXPECT_EQ(CodePaneModes::fromLabel(text), std::nullopt) << text.toStdString();
}

TEST(WorkspaceTabs, TitleIsTheLastPathComponent)
{
    // A trailing slash is dropped before the last component is taken, so "docs/guide/" gives
    // "guide", while "/" stays as it is. An empty path gives an empty title, not the "Nouvel
    // onglet" of a browser tab without a path.
    const QList<std::pair<QString, QString>> cases{
        {"src/app/main.c", "main.c"}, {"README.md", "README.md"}, {"docs/guide/", "guide"}, {"/", "/"}, {"", ""}};
    for (const auto& [path, title] : cases) EXPECT_EQ(tab(first, CodePaneMode::browser, path).title(), title) << path.toStdString();
}

TEST(WorkspaceTabs, StoredFormAndItsReading)
{
    const WorkspaceTabSession session{{tab(first, CodePaneMode::worktree, "src/a b/é.txt"), tab(second, CodePaneMode::sideChat)},
                                      second};
    const QByteArray data = encodeWorkspaceTabSession(session);
    EXPECT_FALSE(data.contains('\n')) << "compact";
    const QJsonObject root = QJsonDocument::fromJson(data).object();
    // Ids are stored in upper case without braces, unlike the default form of QUuid::toString(),
    // so the encoder has to convert them.
    EXPECT_EQ(root.value("activeID").toString(), "0A1B2C3D-0000-4000-8000-00000000000B");
    const QJsonObject stored = root.value("tabs").toArray().at(1).toObject();
    EXPECT_EQ(stored.value("mode").toString(), "Chat lat\u00E9ral");
    EXPECT_FALSE(stored.contains("path")) << "a tab without a file has no path key";
    EXPECT_EQ(decodeWorkspaceTabSession(data), session);

    const WorkspaceTabSession noActive{{tab(first, CodePaneMode::changes)}, std::nullopt};
    // Without an active tab the key is left out rather than written as null; the reader accepts
    // both.
    EXPECT_FALSE(encodeWorkspaceTabSession(noActive).contains("activeID"));
    EXPECT_EQ(decodeWorkspaceTabSession(encodeWorkspaceTabSession(noActive)), noActive);

    const QString id = QStringLiteral("\"0A1B2C3D-0000-4000-8000-00000000000A\"");
    struct Case {
        const char* name;
        QString json;
        bool reads;
    };
    // Reading is all or nothing: a missing id, an unknown mode or a path of the wrong type makes
    // the result nullopt, not a session with fewer tabs. At the root, "tabs" must be present even
    // if empty, while "activeID" may be absent or null but not malformed.
    const QList<Case> cases{
        {"null path and active id", R"({"tabs":[{"id":)" + id + R"(,"mode":"Fichiers","path":null}],"activeID":null})", true},
        {"other keys ignored", R"({"v":2,"tabs":[{"id":)" + id + R"(,"mode":"Branche","x":1}]})", true},
        {"lower-case id", R"({"tabs":[{"id":"0a1b2c3d-0000-4000-8000-00000000000a","mode":"Branche"}]})", true},
        {"empty list", R"({"tabs":[]})", true},
        {"not JSON", "workspace", false},
        {"an array", "[]", false},
        {"no tabs", R"({"activeID":)" + id + "}", false},
        {"tab without id", R"({"tabs":[{"mode":"Fichiers"}]})", false},
        {"id not a UUID", R"({"tabs":[{"id":"tab-1","mode":"Fichiers"}]})", false},
        {"braced id", R"({"tabs":[{"id":"{0A1B2C3D-0000-4000-8000-00000000000A}","mode":"Fichiers"}]})", false},
        {"case name instead of label", R"({"tabs":[{"id":)" + id + R"(,"mode":"projectFiles"}]})", false},
        {"path of the wrong type", R"({"tabs":[{"id":)" + id + R"(,"mode":"Fichiers","path":3}]})", false},
        {"active id not a UUID", R"({"tabs":[],"activeID":"x"})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeWorkspaceTabSession(c.json.toUtf8()).has_value(), c.reads) << c.name;
}

TEST(WorkspaceTabs, RestorableBrowserTab)
{
    using M = CodePaneMode;
    struct Case {
        const char* name;
        QList<M> modes;
        std::optional<qsizetype> active;
        std::optional<qsizetype> expected;
    };
    // An active tab that is a browser wins, otherwise the first browser does: with changes,
    // browser, browser, active 2 gives 2 and active 0 gives 1. An index outside the list, such as
    // 4 or -1 for a single tab, counts as no active tab and must not be used to read the list.
    const QList<Case> cases{
        {"active browser", {M::changes, M::browser, M::browser}, 2, 2},
        {"active elsewhere", {M::changes, M::browser, M::browser}, 0, 1},
        {"no active tab", {M::changes, M::browser}, std::nullopt, 1},
        {"active index outside", {M::browser}, 4, 0},
        {"negative index", {M::browser}, -1, 0},
        {"no browser", {M::changes, M::terminal}, 0, std::nullopt},
        {"no tabs", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(restorableBrowserTabIndex(c.modes, c.active), c.expected) << c.name;
}

class WorkspaceTabMemoryTest : public ::testing::Test {
protected:
    UserDefaults defaults{Sandbox::root() + "/tabs.conf"};
};

TEST_F(WorkspaceTabMemoryTest, SavesInBurstsAndReadsBack)
{
    QSignalSpy writes(&defaults, &UserDefaults::changed);
    WorkspaceTabMemory memory(&defaults);
    memory.save({tab(first, CodePaneMode::changes)}, first, "chat-a");
    // Replaces the session still pending for chat-a, so the three saves leave two values to write,
    // one for each chat.
    memory.save({tab(first, CodePaneMode::changes), tab(second, CodePaneMode::browser)}, second, "chat-a");
    memory.save({tab(second, CodePaneMode::terminal)}, second, "chat-b");
    EXPECT_FALSE(defaults.contains("workspaceTabs:chat-a")) << "written after the batching delay";
    ASSERT_TRUE(waitUntil([&] { return writes.count() == 2; }));
    // A surplus third write could come just after the second, so the count is checked again once
    // two more delays have passed.
    QTest::qWait(2 * WorkspaceTabPersistence::delayMilliseconds);
    EXPECT_EQ(writes.count(), 2) << "one write per chat for the whole burst";

    // The stored value is data holding the latest session.
    const QVariant stored = defaults.value("workspaceTabs:chat-a");
    EXPECT_EQ(stored.typeId(), QMetaType::QByteArray);
    EXPECT_EQ(decodeWorkspaceTabSession(stored.toByteArray())->tabs.size(), 2);

    // A memory that never saw the chat reads it from the store.
    WorkspaceTabMemory fresh(&defaults);
    // A hit in the store is also put into memory, which is why holds() is true right after it.
    const auto session = fresh.session("chat-a");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->activeID, second);
    EXPECT_TRUE(fresh.holds("chat-a"));
    EXPECT_EQ(fresh.session("nobody"), std::nullopt);

    // Saving what memory already holds writes nothing.
    writes.clear();
    memory.save({tab(second, CodePaneMode::terminal)}, second, "chat-b");
    QTest::qWait(3 * WorkspaceTabPersistence::delayMilliseconds);
    EXPECT_EQ(writes.count(), 0);
}

TEST_F(WorkspaceTabMemoryTest, ReadAndFlushWriteWhatIsPending)
{
    WorkspaceTabMemory memory(&defaults);
    memory.save({tab(first, CodePaneMode::branch, "a.txt")}, first, "chat");
    // A read lands the pending write first.
    EXPECT_TRUE(memory.persistence().read("workspaceTabs:chat"));
    // The read above has already landed the first save, so this one is pending anew. flush() must
    // write it before returning, since the next line reads the store without waiting.
    memory.save({tab(second, CodePaneMode::branch)}, second, "chat");
    memory.persistence().flush();
    EXPECT_EQ(decodeWorkspaceTabSession(defaults.data("workspaceTabs:chat"))->activeID, second);
}

TEST_F(WorkspaceTabMemoryTest, UnreadableValuesCountAsNoSession)
{
    const QByteArray broken("{\"tabs\":[{\"id\":\"x\",\"mode\":\"Fichiers\"}]}");
    defaults.set("workspaceTabs:broken", broken);
    // As a byte array this text would decode to an empty session, so the stored type alone makes
    // it unreadable.
    defaults.set("workspaceTabs:text", QStringLiteral("{\"tabs\":[]}"));
    WorkspaceTabMemory memory(&defaults);
    EXPECT_EQ(memory.session("broken"), std::nullopt);
    EXPECT_FALSE(memory.holds("broken")) << "no negative result is remembered";
    EXPECT_EQ(memory.session("text"), std::nullopt) << "only a data value is read";
    EXPECT_EQ(defaults.data("workspaceTabs:broken"), broken) << "the stored value stays until the next save";
}

TEST_F(WorkspaceTabMemoryTest, MemoryIsBoundedByCountAndCost)
{
    WorkspaceTabMemory memory(&defaults, 2, 1000);
    const auto one = QList<WorkspaceTab>{tab(first, CodePaneMode::changes, "abc")};
    // 96 for the session, 2 for "c1", 96 for its one tab and 3 for "abc" make 197.
    EXPECT_EQ(WorkspaceTabMemory::cost({one, first}, "c1"), 96 + 2 + 96 + 3);

    memory.save(one, first, "c1");
    memory.save(one, first, "c2");
    memory.session("c1"); // c2 is now the least recently used
    // The count limit of 2 forces something out here, not the cost: three sessions would cost 591,
    // under the limit of 1000.
    memory.save(one, first, "c3");
    EXPECT_TRUE(memory.holds("c1"));
    EXPECT_FALSE(memory.holds("c2"));
    EXPECT_TRUE(memory.holds("c3"));
    EXPECT_EQ(memory.totalCost(), 2 * (96 + 2 + 96 + 3));

    // Too large to hold: written, never kept.
    const auto big = QList<WorkspaceTab>{tab(second, CodePaneMode::changes, QString(900, u'x'))};
    memory.save(big, second, "c4");
    EXPECT_FALSE(memory.holds("c4"));
    memory.persistence().flush();
    EXPECT_TRUE(defaults.contains("workspaceTabs:c4"));
    EXPECT_EQ(memory.session("c4")->tabs.first().path->size(), 900);
    EXPECT_FALSE(memory.holds("c4"));
}
