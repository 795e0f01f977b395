/*
 * Checks moving a chat to another account: which moves are refused and with which message, and
 * what the chat keeps of its model and effort when the move succeeds. SetUp() seeds the store and
 * the catalogue answers, makes the model, then loads two of the three extra Ravev catalogues.
 * Results are compared both in the model's published list and in the store file, and the shared
 * log shows which catalogues were loaded.
 */
#include "state/AppModelFixture.h"

#include <QDir>
#include <QThreadPool>

namespace {
// Ravev chats on this machine with a model and an effort, another Claude account, and three more
// Ravev accounts whose catalogues lack the chat's model, are not loaded, or offer it with "low" only.
class ExecutionAccountTest : public AppModelTest {
protected:
    // Rows are saved before makeModel(), which closes the seeding connection. The chats start on
    // the fixture's Ravev account with model "gpt-x" and effort "high"; only CLAUDE-CHAT has
    // another account and neither value.
    void SetUp() override
    {
        AppModelTest::SetUp();
        for (const auto& [id, provider] : {std::pair{"RAVEV-LACKS", Provider::ravev}, {"RAVEV-UNLOADED", Provider::ravev},
                                           {"RAVEV-LOW", Provider::ravev}, {"CLAUDE-2", Provider::claude}})
            store().save(Account{id, id, provider, Sandbox::home(), false});
        for (const char* id : {"A", "B", "C", "ARCHIVED", "BUSY", "CLAUDE-CHAT"}) {
            ChatThread thread = addThread(id);
            thread.model = QStringLiteral("gpt-x");
            thread.reasoningEffort = QStringLiteral("high");
            if (thread.id == QLatin1String("ARCHIVED")) thread.archivedAt = Date{1'700'000'000.0};
            if (thread.id == QLatin1String("CLAUDE-CHAT")) {
                thread.accountID = claudeAccountID;
                thread.model.reset();
                thread.reasoningEffort.reset();
            }
            store().save(thread);
        }
        catalog->answers.insert(AppModel::modelKey("RAVEV-LACKS", hostID),
                                QList<ModelOption>{{"gpt-y", "Y", true, {"low", "high"}, std::nullopt}});
        catalog->answers.insert(AppModel::modelKey("RAVEV-LOW", hostID),
                                QList<ModelOption>{{"gpt-x", "X", true, {"low"}, std::nullopt}});
        QDir().mkpath(Sandbox::home() + QStringLiteral("/project"));
        makeModel();
        // RAVEV-UNLOADED is left out on purpose, so its catalogue is still unknown when a test
        // moves a chat there. The log is cleared next so that a test sees only the loads it causes
        // itself.
        for (const char* account : {"RAVEV-LACKS", "RAVEV-LOW"}) model().loadRavevModels(account, hostID);
        log->clear();
    }
    // The model goes first, then the pool is drained, so that no background work is still running
    // when the base class resets the shared settings.
    void TearDown() override
    {
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }
    // A missing chat records a failure and returns an empty one, since gtest's fatal assertions
    // cannot be used in a function that returns a value.
    ChatThread published(const QString& id)
    {
        for (const ChatThread& thread : model().threads())
            if (thread.id == id) return thread;
        ADD_FAILURE() << "no chat " << qPrintable(id);
        return {};
    }
    // Opens its own connection, so it reads what reached the file and not what the model holds in
    // memory.
    ChatThread stored(const QString& id)
    {
        for (const ChatThread& thread : Database(Database::defaultPath(), true).threads())
            if (thread.id == id) return thread;
        ADD_FAILURE() << "no stored chat " << qPrintable(id);
        return {};
    }
};

TEST_F(ExecutionAccountTest, RefusalsInTheirOrderLeaveTheChatAsItWas)
{
    // The default script is empty, so no event ever completes this turn and the chat stays busy
    // for the whole test.
    ASSERT_TRUE(model().sendMessage("Travaille", "BUSY", false));
    ASSERT_TRUE(model().isBusy("BUSY"));
    // Several rows break more than one rule, and the expected text shows which check wins: unknown
    // ids come before the provider check, and so do the archived and busy states.
    const struct {
        const char* name;
        QString account;
        QString thread;
        QString error;
    } cases[] = {
        {"unknown chat", "RAVEV-LACKS", "NOPE", "Compte ou chat introuvable."},
        {"unknown account", "NOPE", "A", "Compte ou chat introuvable."},
        {"both unknown", "NOPE", "NOPE", "Compte ou chat introuvable."},
        {"archived, even to another provider", "CLAUDE-2", "ARCHIVED", "Désarchive ce chat avant de changer de compte."},
        {"busy, even to another provider", "CLAUDE-2", "BUSY", "Attends la fin de la réponse avant de changer de compte."},
        {"another provider", "CLAUDE-2", "A", "Choisis un autre compte du même fournisseur pour conserver ce chat."},
        {"Claude to Ravev", "RAVEV-LACKS", "CLAUDE-CHAT",
         "Choisis un autre compte du même fournisseur pour conserver ce chat."},
    };
    for (const auto& c : cases) {
        // Cleared on each pass, so that a message left by the previous case cannot satisfy this
        // one.
        model().setErrorText(std::nullopt);
        const QList<ChatThread> before = model().threads();
        EXPECT_FALSE(model().setExecutionAccount(c.account, c.thread)) << c.name;
        EXPECT_EQ(model().errorText(), c.error) << c.name;
        EXPECT_EQ(model().threads(), before) << c.name;
    }
    EXPECT_EQ(stored("A").accountID, accountID);
    // A refused move must not load the target's catalogue either.
    EXPECT_FALSE(log->contains(QStringLiteral("catalog.load RAVEV-LACKS:") + hostID));
}

TEST_F(ExecutionAccountTest, TheSameAccountChangesNothing)
{
    const int revision = model().sidebarRevision();
    // Choosing the current account counts as success, yet it must neither bump the revision nor
    // reach a service.
    EXPECT_TRUE(model().setExecutionAccount(accountID, "A"));
    EXPECT_EQ(model().sidebarRevision(), revision) << "nothing published";
    EXPECT_EQ(model().errorText(), std::nullopt);
    EXPECT_TRUE(log->isEmpty()) << qPrintable(log->join(u','));
}

TEST_F(ExecutionAccountTest, AMovedChatKeepsOnlyWhatTheNewAccountOffers)
{
    const struct {
        const char* thread;
        const char* account;
        std::optional<QString> model;
        std::optional<QString> effort;
    } cases[] = {
        {"A", "RAVEV-LACKS", std::nullopt, QStringLiteral("high")},    // model not offered: cleared
        {"B", "RAVEV-UNLOADED", QStringLiteral("gpt-x"), QStringLiteral("high")}, // catalogue unknown: kept
        {"C", "RAVEV-LOW", QStringLiteral("gpt-x"), std::nullopt},     // model kept, effort not offered
    };
    for (const auto& c : cases) {
        log->clear();
        // The chat is selected so that selectedThread() in the observer below refers to the chat
        // being moved.
        model().selectThread(c.thread);
        // Observers of the chat list read the derived values: they must already be new.
        std::optional<QString> seen;
        const auto watch = QObject::connect(&model(), &AppModel::threadsChanged, &model(),
                                            [&] { seen = model().selectedThread()->accountID; });
        ASSERT_TRUE(model().setExecutionAccount(c.account, c.thread)) << c.thread;
        // The observer holds `seen` by reference, so it is disconnected before `seen` goes out of
        // scope at the end of the pass.
        QObject::disconnect(watch);
        // This also fails if the signal never came, because `seen` is then still empty.
        EXPECT_EQ(seen, QString::fromLatin1(c.account)) << c.thread;
        for (const ChatThread& thread : {published(c.thread), stored(c.thread)}) {
            EXPECT_EQ(thread.accountID, QString::fromLatin1(c.account)) << c.thread;
            EXPECT_EQ(thread.model, c.model) << c.thread;
            EXPECT_EQ(thread.reasoningEffort, c.effort) << c.thread;
        }
        const QString load = QStringLiteral("catalog.load ") + AppModel::modelKey(c.account, hostID);
        // Only the account without a catalogue may trigger a load; for the other two the log must
        // hold no such entry.
        EXPECT_EQ(log->contains(load), QLatin1String(c.account) == QLatin1String("RAVEV-UNLOADED"))
            << c.thread << ": a catalogue already loaded is not loaded again";
    }
    EXPECT_EQ(model().errorText(), std::nullopt);
}
} // namespace
