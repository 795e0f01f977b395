/*
 * Checks the rules behind the shared-chats page and its resume sheet on hand-built chats, accounts
 * and machines, without a server or an application model. Small builders make the input, and
 * tables of named cases run it through static rules or a fresh state object, so a failure prints
 * the case it came from. Page state is pushed in with setState in place of a refresh. The list and
 * message models are watched through signal spies and Qt's model tester, because which change
 * signals they send matters as much as the rows they end with. The sheet runs its resume from the
 * event loop, so its test has to wait for the callback before ending it by hand.
 */
#include "model/ZudevError.h"
#include "window/sharedchats/CloudChatResumeSheet.h"
#include "window/sharedchats/SharedChatsView.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// An omitted title falls back to the id, so chat("B") is titled "B" and a test can recognise the
// chat by its title. The provider "Claude" is relied on further down, as the speaker name of
// messages and as the key for choosing an account.
CloudSharedChat chat(const QString& id, const QString& title = QString(), double updatedAt = 0)
{
    CloudSharedChat shared;
    shared.id = id;
    shared.title = title.isEmpty() ? id : title;
    shared.provider = QStringLiteral("Claude");
    shared.projectName = QStringLiteral("api");
    shared.hostName = QStringLiteral("poste");
    shared.updatedAt = Date{updatedAt};
    return shared;
}

// Keeps the order of the ids, and two calls with the same ids give chats with equal fields. A test
// can therefore build the list twice, alter one field and know that nothing else differs.
QList<CloudSharedChat> chats(const QStringList& ids)
{
    QList<CloudSharedChat> list;
    for (const QString& id : ids) list.append(chat(id));
    return list;
}

// Filled by position, so the order of the struct's fields matters here. The text is derived from
// the id, which keeps the messages of one chat distinct.
CloudSharedMessage message(const QString& id, const QString& role, double createdAt)
{
    return CloudSharedMessage{id, role, QStringLiteral("texte ") + id, Date{createdAt}, std::nullopt};
}

// Reads the ids through data() and the role, the way a view does, so it checks what the rows
// expose and not just the list held by the model.
QStringList rowIDs(const SharedChatListModel& list)
{
    QStringList ids;
    for (int row = 0; row < list.rowCount(); ++row)
        ids.append(list.data(list.index(row), SharedChatListModel::ChatIDRole).toString());
    return ids;
}

// The eight rows are all the combinations of the three flags. Loading counts only while signed
// out, where it gives progress; once signed in, the presence of chats alone decides between empty
// and list, so a refresh does not blank a list already shown.
TEST(SharedChatsViewState, ContentFollowsLoadingSignedInAndChats)
{
    using Content = SharedChatsViewState::Content;
    const struct {
        const char* name;
        bool loading, signedIn, hasChats;
        Content expected;
    } cases[] = {
        {"first refresh, signed out so far", true, false, false, Content::progress},
        {"progress even with chats left over", true, false, true, Content::progress},
        {"signed out", false, false, false, Content::signedOut},
        {"signed out with chats", false, false, true, Content::signedOut},
        {"signed in, nothing shared", false, true, false, Content::empty},
        {"signed in, refreshing, nothing shared", true, true, false, Content::empty},
        {"signed in with chats", false, true, true, Content::list},
        {"a refresh keeps the list", true, true, true, Content::list},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SharedChatsViewState::contentFor(c.loading, c.signedIn, c.hasChats), c.expected) << c.name;

    SharedChatsViewState page;
    EXPECT_EQ(page.content(), "signedOut") << "before the first refresh";
    QSignalSpy content(&page, &SharedChatsViewState::contentChanged);
    page.setState(false, true, QStringLiteral("U"), chats({"A"}));
    EXPECT_EQ(page.content(), "list");
    // A lower bound: the test needs the change to be announced, not a fixed number of signals for
    // one setState.
    EXPECT_GE(content.count(), 1);
}

// Reading the cache may only fill in a missing selection, since the cached list can lag behind the
// server. The poll is authoritative: with "GONE" selected over A and B, the cache read keeps
// "GONE" and the poll moves to A, or to no selection when the list is empty.
TEST(SharedChatsViewState, SelectionRules)
{
    const std::optional<QString> none;
    const auto id = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    const struct {
        const char* name;
        std::optional<QString> selected;
        QStringList chats;
        std::optional<QString> afterCacheRead, afterPoll;
    } cases[] = {
        {"no selection: the first chat", none, {"A", "B"}, id("A"), id("A")},
        {"no selection, no chats", none, {}, none, none},
        {"a listed selection stays", id("B"), {"A", "B"}, id("B"), id("B")},
        {"a stale selection stays until the poll", id("GONE"), {"A", "B"}, id("GONE"), id("A")},
        {"a stale selection over an empty list", id("GONE"), {}, id("GONE"), none},
        {"ids compare exactly", id("a"), {"A"}, id("a"), id("A")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SharedChatsViewState::selectionAfterCacheRead(c.selected, chats(c.chats)), c.afterCacheRead) << c.name;
        EXPECT_EQ(SharedChatsViewState::selectionAfterPoll(c.selected, chats(c.chats)), c.afterPoll) << c.name;
    }

    // The detail follows the selection; a selection without its chat shows nothing beside the list.
    SharedChatsViewState page;
    page.setState(false, true, QStringLiteral("U"), chats({"A", "B"}));
    page.select(QStringLiteral("B"));
    EXPECT_TRUE(page.hasSelectedChat());
    EXPECT_EQ(page.detailTitle(), "B");
    // select() takes an id that is not in the list and keeps it, so selectedChatID() having a
    // value does not mean there is a chat to show; hasSelectedChat() tells the two apart.
    page.select(QStringLiteral("GONE"));
    EXPECT_FALSE(page.hasSelectedChat());
    EXPECT_EQ(page.selectedChatID(), QString("GONE"));
}

// Whether the local chat was imported is decided before whether it is archived. An archived copy
// that was resumed earlier keeps refreshAndOpen and only borrows the label "Désarchiver et
// ouvrir", so two buttons with the same label can run different actions and the table checks both.
TEST(SharedChatsViewState, ActionButtonTable)
{
    using Action = SharedChatsViewState::Action;
    ChatThread local;
    local.id = QStringLiteral("a1");
    ChatThread archived = local;
    // A date in archivedAt is all that sets the archived chat apart from the other one.
    archived.archivedAt = Date{1'700'000'000.0};
    const struct {
        const char* name;
        std::optional<ChatThread> local;
        bool imported;
        Action action;
        const char* label;
        bool prominent;
    } cases[] = {
        {"no local chat", std::nullopt, false, Action::resume, "Reprendre sur ce Mac…", true},
        {"published from here", local, false, Action::openLocal, "Ouvrir le chat local", false},
        {"published from here, archived", archived, false, Action::restoreAndOpen, "Désarchiver et ouvrir", false},
        {"resumed before", local, true, Action::refreshAndOpen, "Actualiser et ouvrir", false},
        {"resumed before, archived", archived, true, Action::refreshAndOpen, "Désarchiver et ouvrir", false},
    };
    for (const auto& c : cases) {
        const SharedChatsViewState::ActionButton button = SharedChatsViewState::actionButton(c.local, c.imported);
        EXPECT_EQ(button.action, c.action) << c.name;
        EXPECT_EQ(button.label, QString::fromUtf8(c.label)) << c.name;
        EXPECT_EQ(button.prominent, c.prominent) << c.name;
        // The button carries the local chat it was computed from, or none for a first resume.
        EXPECT_EQ(button.local, c.local) << c.name;
    }
}

TEST(SharedChatsViewState, MessagesOldestFirstWithSpeakers)
{
    CloudSharedChat shared = chat("C");
    // Given out of order on purpose. Dates 20, 10, 10, 30 sort to m1, m2, m3, m0: m1 and m2 tie at
    // 10 and go by id, while m0, the smallest id, comes last because the date is compared first.
    // "User" with a capital is labelled with the provider's name.
    shared.messages = {message("m3", "assistant", 20), message("m2", "user", 10), message("m1", "User", 10),
                       message("m0", "user", 30)};
    SharedChatMessagesModel messages;
    // Attached before the first show() so that it sees every change. Warning mode logs a broken
    // model rule without failing the test.
    QAbstractItemModelTester tester(&messages, QAbstractItemModelTester::FailureReportingMode::Warning);
    messages.show(&shared);
    QStringList order, speakers;
    for (int row = 0; row < messages.rowCount(); ++row) {
        order.append(messages.data(messages.index(row), SharedChatMessagesModel::MessageIDRole).toString());
        speakers.append(messages.data(messages.index(row), SharedChatMessagesModel::SpeakerRole).toString());
    }
    // Equal dates by id; only "user" exactly is the user.
    EXPECT_EQ(order, QStringList({"m1", "m2", "m3", "m0"}));
    EXPECT_EQ(speakers, QStringList({"Claude", "Vous", "Claude", "Vous"}));

    // The same messages again: the view keeps its bubbles.
    QSignalSpy reset(&messages, &QAbstractItemModel::modelReset);
    // A separate copy whose date alone differs: show() has to compare the messages themselves, not
    // the address of the chat or its updatedAt.
    CloudSharedChat same = shared;
    same.updatedAt = Date{99};
    messages.show(&same);
    EXPECT_EQ(reset.count(), 0);
    // Id, role and date stay the same here, so a comparison that left out the text would miss this
    // edit and the reset count would stay at 0.
    same.messages[0].text = QStringLiteral("corrigé");
    messages.show(&same);
    EXPECT_EQ(reset.count(), 1);
    messages.show(nullptr);
    EXPECT_EQ(messages.rowCount(), 0);
}

// Rows follow their chat's id: a refresh that reorders, adds or drops chats moves rows instead
// of making the list anew, so the view keeps its place and a row index keeps its chat.
TEST(SharedChatsViewState, ListRowsAreKeyedByChatID)
{
    const struct {
        const char* name;
        QStringList before, after;
    } cases[] = {
        {"same list", {"A", "B", "C"}, {"A", "B", "C"}},
        {"newest moves up", {"A", "B", "C"}, {"C", "A", "B"}},
        {"one new at the top", {"A", "B"}, {"N", "A", "B"}},
        {"one gone", {"A", "B", "C"}, {"A", "C"}},
        {"reversed with one new and one gone", {"A", "B", "C", "D"}, {"D", "N", "C", "A"}},
        {"all different", {"A", "B"}, {"X", "Y", "Z"}},
        {"emptied", {"A", "B"}, {}},
    };
    for (const auto& c : cases) {
        SharedChatListModel list;
        // Fatal mode aborts the run on a broken model rule, such as a row count that does not
        // match the announced insertions and removals.
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
        list.apply(chats(c.before));
        // Every "before" list contains A, so this index starts out valid. It follows its chat only
        // if the model announces its moves, insertions and removals: from A, B, C to C, A, B it
        // must go from row 0 to row 1. A reset would invalidate it.
        const QPersistentModelIndex kept = list.index(int(c.before.indexOf("A")));
        // Created after the first apply(), so signals from the initial fill are not counted.
        QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
        list.apply(chats(c.after));
        EXPECT_EQ(rowIDs(list), c.after) << c.name;
        // Only emptying the list may reset it. Even a list with no chat in common with the old one
        // must be reached by inserting and removing rows.
        if (!c.after.isEmpty()) EXPECT_EQ(resets.count(), 0) << c.name;
        if (c.after.contains("A")) EXPECT_EQ(kept.row(), c.after.indexOf("A")) << c.name;
    }

    // Only a row whose shown fields changed is announced; the selection marks its row.
    SharedChatListModel list;
    list.apply(chats({"A", "B"}));
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QList<CloudSharedChat> renamed = chats({"A", "B"});
    renamed[1].title = QStringLiteral("Nouveau titre");
    // Messages are not among a row's shown fields, so row 0 must send no dataChanged although its
    // chat differs. It still has to store the new chat, or the detail would go on showing old
    // messages.
    renamed[0].messages = {message("m", "user", 1)};
    list.apply(renamed);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(list.chats()[0].messages.size(), 1) << "the row holds the new chat";
    list.setSelectedID(QStringLiteral("B"));
    EXPECT_TRUE(list.data(list.index(1), SharedChatListModel::SelectedRole).toBool());
    EXPECT_FALSE(list.data(list.index(0), SharedChatListModel::SelectedRole).toBool());
}

// MARK: - Resume sheet

Account account(const QString& id, Provider provider, const QString& name)
{
    return Account{id, name, provider, QString(), false};
}

Host host(const QString& id, const QString& name, std::optional<QString> alias, const QString& folder)
{
    // A host without an alias stands for this machine and one with an alias for an SSH host; the
    // preselection depends on that difference. The folder is what the sheet proposes when the host
    // is chosen.
    return Host{id, name, std::move(alias), folder};
}

// The account is the first whose provider matches the chat's exactly, else the first of all; the
// machine is the one without an alias, else the first. The folder comes from that machine. With no
// account or no machine the matching id is empty and resuming is disabled.
TEST(CloudChatResumeSheetState, Preselection)
{
    // Ravev comes first so that choosing CB for a Claude chat proves the provider outweighs the
    // position; CC shows that the earlier of two matching accounts wins.
    const QList<Account> ravevAndTwoClaudes = {account("R", Provider::ravev, "Ravev"),
                                               account("CB", Provider::claude, "Claude B"),
                                               account("CC", Provider::claude, "Claude C")};
    // This machine is placed second, so selecting it cannot be an effect of taking the first host.
    const QList<Host> sshFirst = {host("S1", "serveur", "srv", "/srv/app"), host("L", "Ce Mac", std::nullopt, "/home/ana"),
                                  host("S2", "autre", "autre", "/opt")};
    const QList<Host> onlySSH = {host("S1", "serveur", "srv", "/srv/app"), host("S2", "autre", "autre", "/opt")};
    const struct {
        const char* name;
        QString provider;
        QList<Account> accounts;
        QList<Host> hosts;
        QString accountID, hostID, directory;
        bool canResume;
    } cases[] = {
        {"the first account of the chat's provider", "Claude", ravevAndTwoClaudes, sshFirst, "CB", "L", "/home/ana", true},
        {"this machine among SSH hosts", "Ravev", ravevAndTwoClaudes, sshFirst, "R", "L", "/home/ana", true},
        {"a provider spelled otherwise: the first account", "ravev", ravevAndTwoClaudes, sshFirst, "R", "L", "/home/ana", true},
        {"only SSH hosts: the first one", "Claude", ravevAndTwoClaudes, onlySSH, "CB", "S1", "/srv/app", true},
        {"no accounts", "Claude", {}, sshFirst, "", "L", "/home/ana", false},
        {"no machines", "Claude", ravevAndTwoClaudes, {}, "CB", "", "", false},
    };
    for (const auto& c : cases) {
        CloudChatResumeSheetState sheet;
        CloudSharedChat shared = chat("C", "Plan");
        shared.provider = c.provider;
        sheet.configure(shared, c.accounts, c.hosts, {});
        EXPECT_EQ(sheet.accountID(), c.accountID) << c.name;
        EXPECT_EQ(sheet.hostID(), c.hostID) << c.name;
        EXPECT_EQ(sheet.directory(), c.directory) << c.name;
        EXPECT_EQ(sheet.canResume(), c.canResume) << c.name;
        EXPECT_EQ(sheet.accountOptions().size(), c.accounts.size()) << c.name;
    }

    CloudChatResumeSheetState sheet;
    sheet.configure(chat("C", "Plan"), ravevAndTwoClaudes, sshFirst, {});
    EXPECT_EQ(sheet.heading(), "Reprendre « Plan »");
    EXPECT_EQ(sheet.accountOptions()[1].toMap()["title"].toString(), "Claude · Claude B");
    EXPECT_EQ(sheet.hostOptions()[0].toMap()["title"].toString(), "serveur");
}

TEST(CloudChatResumeSheetState, FolderFollowsAMachineChangeOnly)
{
    const QList<Host> hosts = {host("L", "Ce Mac", std::nullopt, "/home/ana"), host("S", "serveur", "srv", "/srv/app")};
    CloudChatResumeSheetState sheet;
    sheet.configure(chat("C"), {account("R", Provider::ravev, "Ravev")}, hosts, {});
    sheet.setDirectory(QStringLiteral("/home/ana/projet"));
    // Setting the machine that is already selected must not count as a change, or it would wipe
    // the folder the user typed.
    sheet.setHostID(QStringLiteral("L"));
    EXPECT_EQ(sheet.directory(), "/home/ana/projet") << "the machine already chosen";
    sheet.setHostID(QStringLiteral("S"));
    EXPECT_EQ(sheet.directory(), "/srv/app") << "replaces a typed folder";
    sheet.setHostID(QStringLiteral("INCONNU"));
    EXPECT_EQ(sheet.directory(), "/srv/app") << "no such machine";

    // The sheet only requires a folder that is not empty. Blanks and relative paths leave the
    // button enabled and are refused later by the import, whose message the sheet then shows.
    const struct {
        const char* directory;
        bool enabled;
    } folders[] = {{"", false}, {"   ", true}, {"relative/x", true}, {"/srv", true}};
    for (const auto& f : folders) {
        sheet.setDirectory(QString::fromUtf8(f.directory));
        EXPECT_EQ(sheet.canResume(), f.enabled) << '"' << f.directory << '"';
    }
}

TEST(CloudChatResumeSheetState, ConfirmRunsTheResumeWithTheChoicesOfThatMoment)
{
    // Declared before the sheet because its callback captures both by reference; they must outlive
    // it.
    QStringList calls;
    CloudChatResumeSheetState::Done pending;
    CloudChatResumeSheetState sheet;
    sheet.configure(chat("C"), {account("R", Provider::ravev, "Ravev")},
                    {host("L", "Ce Mac", std::nullopt, "/home/ana")},
                    [&](const QString& accountID, const QString& hostID, const QString& directory,
                        CloudChatResumeSheetState::Done done) {
                        calls.append(accountID + u'|' + hostID + u'|' + directory);
                        // Kept without being called, so the resume stays in progress until the
                        // test chooses how it ends.
                        pending = std::move(done);
                    });
    QSignalSpy dismissed(&sheet, &CloudChatResumeSheetState::dismissRequested);

    // confirm() marks the sheet busy at once but only schedules the callback. The folder set
    // before the event loop runs is therefore the one used: "/tmp", not "/home/ana".
    sheet.confirm();
    EXPECT_TRUE(sheet.busy());
    EXPECT_FALSE(sheet.canResume());
    sheet.setDirectory(QStringLiteral("/tmp"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.isEmpty(); }));
    EXPECT_EQ(calls, QStringList({"R|L|/tmp"})) << "the task reads the values when it starts";
    sheet.setDirectory(QStringLiteral("/ailleurs"));
    sheet.cancel();
    EXPECT_EQ(dismissed.count(), 0) << "Annuler is disabled while busy";

    // A failure ends the busy state and shows its text but does not ask to close, so the user can
    // correct the choices and confirm again.
    pending(std::make_exception_ptr(ZudevError::processFailed(QStringLiteral("Choisissez un dossier de travail absolu."))));
    EXPECT_FALSE(sheet.busy());
    EXPECT_EQ(sheet.errorText(), "Choisissez un dossier de travail absolu.");
    EXPECT_EQ(dismissed.count(), 0);

    sheet.confirm();
    EXPECT_EQ(sheet.errorText(), "") << "a new confirm clears the old text";
    // The second call replaces the stored completion, so it has to arrive before the test invokes
    // it; otherwise the finished first one would be called again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() == 2; }));
    // A null exception means success, the only outcome here that asks for the sheet to be closed.
    pending(nullptr);
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_FALSE(sheet.busy());
}

// The page's sheet starts from the initial choices each time and goes when it closes.
TEST(SharedChatsViewState, ResumeButtonPresentsAFreshSheet)
{
    SharedChatsViewState page;
    page.setState(false, true, QStringLiteral("U"), chats({"A"}));
    page.select(QStringLiteral("A"));
    ASSERT_EQ(page.actionLabel(), "Reprendre sur ce Mac…");
    page.performAction();
    ASSERT_NE(page.resumeSheet(), nullptr);
    ASSERT_TRUE(page.chatToResume().has_value());
    EXPECT_EQ(page.chatToResume()->id, "A");
    // The typed folder is the marker: had the next sheet reused this state, it would show "/tapé"
    // instead of the empty folder it gets on a page without a model.
    page.resumeSheet()->setDirectory(QStringLiteral("/tapé"));
    page.resumeSheet()->cancel();
    EXPECT_EQ(page.resumeSheet(), nullptr);
    EXPECT_FALSE(page.chatToResume().has_value());
    page.performAction();
    // Fetched again from the page, since closing the sheet drops it and an earlier pointer must
    // not be kept.
    ASSERT_NE(page.resumeSheet(), nullptr);
    EXPECT_EQ(page.resumeSheet()->directory(), "");
}

} // namespace
