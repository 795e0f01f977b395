/*
 * Drives an AppModel against a scripted agent and checks which models and reasoning efforts it
 * offers, and what it stores for a chat. In the catalogue tests a script of JSON steps is laid
 * down first, then a load is started for an account and machine pair, and the test waits for the
 * pair to leave the loading set before reading its models and error. The script has to be in place
 * before the load, because the load launches the agent. The choice tests save accounts and chats
 * before building the model, then compare the model's answers with the database. Both fixtures
 * destroy the model and drain the global thread pool before the base fixture is torn down.
 */
#include "platform/UserDefaults.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "runtime/ravev/RavevAppServer.h"
#include "runtime/Utilities.h"
#include "state/accounts/ClaudeModelCatalog.h"
#include "state/AppModelFixture.h"
#include "support/AgentTurn.h"
#include "support/Checks.h"

#include <QJsonArray>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <thread>

namespace {
// Takes one line sent by the client. A full exchange has three: the initialize request, the
// initialized notification and the model list request.
const QByteArray readStep = R"({"fake": "read"})";
// The answer to the initialize request, which has id 1. The model list is answered under id 2.
const QByteArray initialized = R"({"id": 1, "result": {}})";
} // namespace

// The catalogue of each account on each machine, loaded from the fake ravev agent's app-server.
class ModelCatalogue : public AppModelTest {
protected:
    // Only the agent's path is kept: the tests use it to give the agent its script, count its
    // launches, find its pid or remove it.
    void SetUp() override
    {
        AppModelTest::SetUp();
        agent = FakeAgent(QStringLiteral("ravev"), {}).path;
    }
    // The order matters: the model goes first so that it starts nothing more, then the pool is
    // drained because queued preparations can still be running, and only then does the base
    // fixture take down what they use.
    void TearDown() override
    {
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    // The key of the default pair. Tests with another account or machine build their own key and
    // cannot use waitForLoad() or error().
    QString key() const { return AppModel::modelKey(accountID, hostID); }
    // Waits for the end of a load, whether it succeeded or failed, for up to 20 seconds. It is
    // true at once when the pair is not loading, so call it after loadRavevModels() and check the
    // models or the error afterwards.
    bool waitForLoad() { return waitUntil([&] { return !model().ravevModelLoading().contains(key()); }, 20000); }
    // Counts the calls recorded by the agent itself, so a load that ends before its process starts
    // adds nothing. The count grows over a whole test, hence the comparisons with an earlier
    // value.
    int launches() const { return int(FakeAgent::calls(agent).size()); }
    // The pid of the latest launch, or -1 when the agent has not been launched.
    qint64 lastPid() const
    {
        const QList<QJsonObject> calls = FakeAgent::calls(agent);
        return calls.isEmpty() ? -1 : calls.last().value("pid").toInteger();
    }
    // Tells a pair without an error entry (nullopt) from one whose message is empty.
    std::optional<QString> error()
    {
        const auto found = model().ravevModelErrors().constFind(key());
        return found == model().ravevModelErrors().constEnd() ? std::nullopt : std::optional<QString>(*found);
    }

    QString agent;
};

// Items without a string "model" are skipped one by one, and the other fields fall back when their
// type is wrong. For "a", the efforts "low", "High", 3, {"effort": "x"}, "low" become low, high,
// low: lowercased, unreadable ones dropped, the duplicate kept. Its default "MEDIUM" becomes
// medium although the list does not contain it.
TEST_F(ModelCatalogue, ReadsTheItemsOfTheAgentsList)
{
    AppModel& model = makeModel();
    const QByteArray items = R"([
        {"model": "a", "displayName": "Modèle A", "isDefault": true, "defaultReasoningEffort": "MEDIUM",
         "supportedReasoningEfforts": ["low", {"reasoningEffort": "High"}, 3, {"effort": "x"}, "low"]},
        {"model": "b"},
        {"displayName": "no model"},
        {"model": 5},
        {"model": "c", "displayName": 7, "isDefault": "yes", "supportedReasoningEfforts": "low",
         "defaultReasoningEffort": null}])";
    ASSERT_TRUE(loadCatalogue(accountID, hostID, items));
    // "b" and "c" take their id as display name, since one has none and the other has the number
    // 7. The string "yes" does not make "c" the default, and a plain string is not read as a list
    // of efforts.
    EXPECT_EQ(model.ravevModels().value(key()),
              (QList<ModelOption>{{"a", "Modèle A", true, {"low", "high", "low"}, QString("medium")},
                                  {"b", "b", false, {}, std::nullopt},
                                  {"c", "c", false, {}, std::nullopt}}));
    EXPECT_FALSE(error());
}

TEST_F(ModelCatalogue, TalksTheExchangeByteForByteAndIgnoresWhatIsNotAnAnswer)
{
    // Log lines, notifications, ids that are no integers, and an initialisation that failed:
    // the list is still asked for.
    FakeAgent::playAppServer(agent, {R"({"fake": "log", "text": "WARN starting"})", readStep,
                                     R"({"method": "account/updated", "params": {}})", R"({"id": "1"})",
                                     R"({"id": 1.5, "result": {}})", R"({"id": 1, "error": {"message": "old client"}})",
                                     readStep, readStep, R"({"fake": "log", "text": "[1,2]"})",
                                     R"({"id": 2, "result": {"data": [{"model": "m"}]}})"});
    AppModel& model = makeModel();
    model.loadRavevModels(accountID, hostID);
    // The pair is already loading here, so this second call must join the load under way and not
    // start another process.
    model.loadRavevModels(accountID, hostID);
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(model.ravevModels().value(key()).size(), 1);
    EXPECT_EQ(launches(), 1) << "two loads, one process";
    // Three lines in this order, each ended by one newline. The error given to id 1 does not hold
    // back the last two.
    EXPECT_EQ(FakeAgent::appServerReceived(agent),
              (RavevAppServer::initializeRequest + "\n" + RavevAppServer::initializedNotification + "\n"
               + RavevAppServer::modelListRequest + "\n")
                  .toUtf8());
    const QJsonObject call = FakeAgent::calls(agent).value(0);
    EXPECT_EQ(call.value("argv").toVariant().toStringList(),
              (QStringList{"-c", "cli_auth_credentials_store=\"file\"", "app-server"}));
    // The agent must run on the profile directory of this account, so that it lists that account's
    // models.
    EXPECT_EQ(call.value("env").toObject().value("RAVEV_HOME").toString(), localProfileDirectory(accountID, Provider::ravev));

    // Loaded: asking again runs nothing; the process's exit and the time limit change nothing.
    model.loadRavevModels(accountID, hostID);
    // Thirty seconds is past the 25 second limit of a load, so a timer left armed would fire now.
    // The short wait then lets a late exit of the process be delivered before the checks.
    clock.advance(30);
    QTest::qWait(100);
    EXPECT_EQ(launches(), 1);
    EXPECT_EQ(model.ravevModels().value(key()).size(), 1);
    EXPECT_FALSE(error());
}

TEST_F(ModelCatalogue, AnEmptyListIsKeptWithItsMessage)
{
    struct Case {
        const char* name;
        QByteArray reply;
    };
    // One item that is no object empties the whole list, even with a good item before it. An
    // object without a usable "model" only loses itself, as ReadsTheItemsOfTheAgentsList shows.
    const Case cases[] = {
        {"no result", R"({"id": 2, "error": {"message": "nope"}})"},
        {"empty data", R"({"id": 2, "result": {"data": []}})"},
        {"data not a list", R"({"id": 2, "result": {"data": {"model": "m"}}})"},
        {"an item that is no object", R"({"id": 2, "result": {"data": [{"model": "m"}, "n"]}})"},
    };
    AppModel& model = makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAgent::playAppServer(agent, FakeAgent::appServerExchange(c.reply));
        // Forgets the result of the previous case. Without this the pair would count as loaded and
        // the new script would not be run.
        model.invalidateRavevModels(accountID, hostID);
        const int before = launches();
        model.loadRavevModels(accountID, hostID);
        ASSERT_TRUE(waitForLoad());
        // The fallback given to value() is a non-empty list, so getting an empty one proves that
        // the pair has an entry. A missing entry would return the "unset" model.
        EXPECT_EQ(model.ravevModels().value(key(), {{"unset", "", false, {}, {}}}), QList<ModelOption>());
        EXPECT_EQ(error(), "Aucun modèle disponible pour ce compte.");
        model.loadRavevModels(accountID, hostID);
        EXPECT_EQ(launches(), before + 1) << "not loaded again until invalidated";
    }
}

// A failed load leaves an error and no entry in the models, unlike an empty list, which is stored.
// In each case the agent's process must be gone as well.
TEST_F(ModelCatalogue, FailuresEndTheLoadWithTheirText)
{
    ManualClock& manual = clock;
    struct Case {
        const char* name;
        QList<QByteArray> steps;
        // Seconds of manual time that bring the load to its limit, or 0 when the agent ends the
        // load by itself.
        double advance;
        QString error;
    };
    // The first agent reads all three messages and then exits with status 2 without sending the
    // list. The second reads one message and sleeps for 120 seconds, so the time limit is what
    // ends its load.
    const Case cases[] = {
        {"an exit before the answer", {readStep, initialized, readStep, readStep, R"({"fake": "exit", "status": 2})"}, 0,
         "Impossible de charger les modèles Ravev."},
        {"silence", {readStep, R"({"fake": "sleep", "seconds": 120})"}, 25, "Délai dépassé pour le catalogue Ravev."},
    };
    AppModel& model = makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAgent::playAppServer(agent, c.steps);
        model.invalidateRavevModels(accountID, hostID);
        model.loadRavevModels(accountID, hostID);
        // Makes sure the process is running and has its first message before the clock moves, so
        // the time limit is tested on a live exchange.
        ASSERT_TRUE(waitUntil([&] { return FakeAgent::appServerReceived(agent).contains("initialize"); }));
        if (c.advance > 0) {
            // Stops at 24.9 seconds, where the load must still be running; the later 0.1 reaches
            // the limit of 25. The real wait in between gives an early expiry the chance to show
            // itself.
            manual.advance(c.advance - 0.1);
            QTest::qWait(50);
            EXPECT_TRUE(model.ravevModelLoading().contains(key()));
            manual.advance(0.1);
        }
        ASSERT_TRUE(waitForLoad());
        EXPECT_EQ(error(), c.error);
        EXPECT_FALSE(model.ravevModels().contains(key()));
        const qint64 pid = lastPid();
        // The silent agent still has most of its 120 seconds to sleep, so its disappearance shows
        // that the time limit also ended the process.
        EXPECT_TRUE(waitUntil([&] { return !processIsAlive(pid); })) << "no process left";
    }

    // Without the agent, or when the preparation before each load fails.
    QFile::remove(agent);
    model.invalidateRavevModels(accountID, hostID);
    model.loadRavevModels(accountID, hostID);
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(error(), "CLI Ravev introuvable.");
}

TEST_F(ModelCatalogue, ThePreparationRunsBeforeEveryLoad)
{
    // Atomic because preparations run outside the test's thread, and shared so that the counter
    // lives as long as the callback that uses it.
    auto runs = std::make_shared<std::atomic<int>>(0);
    catalogPreparation = [runs] {
        // The increment returns the old value: the first run sees 0 and throws, the second sees 1
        // and lets the load go on.
        if ((*runs)++ == 0) throw ZudevError::processFailed(QStringLiteral("Préparation impossible."));
    };
    FakeAgent::playAppServer(agent, FakeAgent::appServerExchange(R"({"id": 2, "result": {"data": [{"model": "m"}]}})"));
    AppModel& model = makeModel();
    model.loadRavevModels(accountID, hostID);
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(error(), "Préparation impossible.");
    // The preparation comes before the launch, so its failure means that no process was started.
    EXPECT_EQ(launches(), 0);
    model.loadRavevModels(accountID, hostID); // a failed pair loads again
    ASSERT_TRUE(waitForLoad());
    EXPECT_FALSE(error());
    EXPECT_EQ(runs->load(), 2);
}

// A user quitting while a catalogue and an account are being prepared: the model's destruction
// waits for the steps that run, and drops the machines and the run that have not begun.
TEST_F(ModelCatalogue, DestroyingTheModelWaitsForItsPreparations)
{
    // Started and ended are counted apart so that a preparation cut off in the middle shows as a
    // difference between the two.
    struct Counts {
        std::atomic<int> cataloguesStarted{0};
        std::atomic<int> cataloguesEnded{0};
        std::atomic<int> machines{0};
    };
    // Each callback holds its own reference, so the counts stay valid for a job that is still
    // running when the test's locals are gone.
    auto counts = std::make_shared<Counts>();
    catalogPreparation = [counts] {
        ++counts->cataloguesStarted;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ++counts->cataloguesEnded;
    };
    preparerAnswer = [counts](const Account&, const Host&) {
        // Only the first machine is slow. Any later one would be counted at once, so a count that
        // stays at 1 means the others were dropped and not merely delayed.
        if (counts->machines++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::optional<QString>();
    };
    AppModel& model = makeModel();
    // With a single machine there would be nothing left to drop after the first.
    ASSERT_GE(model.hosts().size(), 2);
    const auto ravev = std::find_if(model.accounts().begin(), model.accounts().end(),
                                    [](const Account& account) { return account.id == accountID; });
    ASSERT_NE(ravev, model.accounts().end());
    model.loadRavevModels(accountID, hostID);
    model.prepareAccountOnAllHosts(*ravev);
    // Asks for a second run while the first is on its first machine; this is the run that must not
    // begin.
    model.prepareAccountOnAllHosts(*ravev);
    // Both kinds of preparation must be under way before the model is destroyed, and the first
    // machine must still be in its 300 ms sleep, as the next machine would raise the count to 2.
    ASSERT_TRUE(waitUntil([&] { return counts->cataloguesStarted >= 1 && counts->machines == 1; }));

    destroyModel();
    EXPECT_EQ(counts->cataloguesEnded.load(), counts->cataloguesStarted.load())
        << "the running preparations ended before the model";
    // Lets any job still queued in the pool run, so that a machine wrongly left there would be
    // counted below.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(counts->machines.load(), 1);
    // The catalogue's preparation was allowed to finish, but the launch that follows it was not
    // made.
    EXPECT_EQ(launches(), 0);
}

TEST_F(ModelCatalogue, InvalidatingStopsTheLoadAndIgnoresItsLateAnswer)
{
    // The agent outlives the termination signal long enough to answer late.
    FakeAgent::playAppServer(agent, {readStep, initialized, readStep, readStep, R"({"fake": "ignore-term"})",
                                     R"({"fake": "sleep", "seconds": 0.5})",
                                     R"({"id": 2, "result": {"data": [{"model": "late"}]}})"});
    AppModel& model = makeModel();
    model.loadRavevModels(accountID, hostID);
    // By now the agent has received the last request, so the list is the only thing it still has
    // to send.
    ASSERT_TRUE(waitUntil([&] { return FakeAgent::appServerReceived(agent).contains("model/list"); }));
    const qint64 pid = lastPid();
    model.invalidateRavevModels(accountID, hostID);
    // The pair stops loading as soon as it is invalidated, without waiting for the process to end.
    EXPECT_FALSE(model.ravevModelLoading().contains(key()));
    ASSERT_TRUE(waitUntil([&] { return !processIsAlive(pid); }, 10000));
    // Output and exit notices can still be queued after the process has died; they are delivered
    // here, before the clock passes the 25 second limit.
    QTest::qWait(200);
    clock.advance(30);
    EXPECT_FALSE(model.ravevModels().contains(key())) << "its answer, exit and time limit change nothing";
    EXPECT_FALSE(error());

    // A new load is a new launch.
    FakeAgent::playAppServer(agent, FakeAgent::appServerExchange(R"({"id": 2, "result": {"data": [{"model": "new"}]}})"));
    model.loadRavevModels(accountID, hostID);
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(model.ravevModels().value(key()).value(0).id, "new");
}

// Covers a Claude account, an unknown account and an unknown machine. None of them may enter the
// loading set, even for a moment.
TEST_F(ModelCatalogue, ClaudeAndUnknownPairsLoadNothing)
{
    AppModel& model = makeModel();
    for (const auto& [account, host] : {std::pair{claudeAccountID, hostID}, std::pair{QStringLiteral("NOBODY"), hostID},
                                        std::pair{accountID, QStringLiteral("NOWHERE")}}) {
        model.loadRavevModels(account, host);
        EXPECT_FALSE(model.ravevModelLoading().contains(AppModel::modelKey(account, host)));
    }
    // A load started by mistake could still be waiting in the pool; draining it first makes the
    // count of launches meaningful.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(launches(), 0);
    // Claude's options come from its fixed catalogue, so they are offered without a load and even
    // for a machine that does not exist.
    EXPECT_EQ(model.ravevModelOptions(claudeAccountID, "NOWHERE"), ClaudeModelCatalog::options());
}

TEST_F(ModelCatalogue, OpenRouterOffersItsFeaturedModelsUntilTheCatalogueArrives)
{
    // Saved before makeModel() so that the model finds the account when it is built.
    store().save(Account{"ACCOUNT-OR", "OpenRouter", Provider::openrouter, {}, false});
    AppModel& model = makeModel();
    // The reload loads again on the first machine without an alias.
    const QString here = model.hosts().first().id;
    const QString pair = AppModel::modelKey("ACCOUNT-OR", here);

    // No key: the featured models stay, with the key's message.
    model.loadRavevModels("ACCOUNT-OR", here);
    // Checked before any wait: the featured models are set by the call itself, so there is
    // something to choose from while the request runs.
    EXPECT_EQ(model.ravevModels().value(pair), OpenRouterSupport::featuredModels()) << "at once";
    ASSERT_TRUE(waitUntil([&] { return !model.ravevModelLoading().contains(pair); }));
    EXPECT_EQ(model.ravevModelErrors().value(pair), "Ajoute une clé API dans Paramètres → OpenRouter.");
    EXPECT_EQ(model.ravevModels().value(pair), OpenRouterSupport::featuredModels());

    // With a key, the catalogue as the service gives it; the enabled models are offered.
    OpenRouterCredentialStore::file().save("sk-or-key");
    openRouter->catalogue = {{"x/one", "One", false, {"low"}, {}}, {"x/two", "Two", false, {}, {}}};
    // The order of this list counts, and "x/gone" is deliberately absent from the catalogue.
    UserDefaults::shared().set(QLatin1String(OpenRouterModelPreferences::enabledIDsKey), QStringList{"x/two", "x/gone", "x/one"});
    model.reloadOpenRouterModelsForAllHosts("ACCOUNT-OR");
    ASSERT_TRUE(waitUntil([&] { return !model.ravevModelLoading().contains(pair); }));
    EXPECT_FALSE(model.ravevModelErrors().contains(pair));
    EXPECT_EQ(model.ravevModels().value(pair), openRouter->catalogue) << "stored unfiltered";
    // The options follow the order of the enabled ids, not that of the catalogue, and ids without
    // an entry are left out. The first one left becomes the default: x/two is marked true here
    // although the catalogue has false.
    EXPECT_EQ(model.ravevModelOptions("ACCOUNT-OR", here),
              (QList<ModelOption>{{"x/two", "Two", true, {}, {}}, {"x/one", "One", false, {"low"}, {}}}));
    // A single key is recorded at this point: the earlier load without a key added none.
    EXPECT_EQ(openRouter->keys(), QStringList{"sk-or-key"});

    // A refused request keeps the featured models with the service's text.
    openRouter->failure = OpenRouterError::Kind::invalidKey;
    // The pair already has a catalogue, and the reload asks again all the same. Its failure
    // replaces the loaded models with the featured ones.
    model.reloadOpenRouterModelsForAllHosts("ACCOUNT-OR");
    ASSERT_TRUE(waitUntil([&] { return !model.ravevModelLoading().contains(pair); }));
    EXPECT_EQ(model.ravevModels().value(pair), OpenRouterSupport::featuredModels());
    EXPECT_EQ(model.ravevModelErrors().value(pair),
              "La clé OpenRouter a été refusée. Vérifie-la dans Paramètres → OpenRouter.");
}

// The rules of models and efforts.
class ModelChoice : public AppModelTest {
protected:
    void TearDown() override
    {
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }
    // Saves a chat with the given account, model and effort directly, without the checks of
    // setModel() and setReasoningEffort(). The tests call it before makeModel().
    ChatThread chat(const QString& id, const QString& account, std::optional<QString> model = {},
                    std::optional<QString> effort = {})
    {
        ChatThread thread = addThread(id);
        thread.accountID = account;
        thread.model = model;
        thread.reasoningEffort = effort;
        store().save(thread);
        return thread;
    }
    // Reads the database and not the model, so the tests see what was really written. Callers
    // dereference the result at once and must pass the id of a saved chat.
    std::optional<ChatThread> stored(const QString& id)
    {
        for (const ChatThread& thread : Database(Database::defaultPath(), true).threads())
            if (thread.id == id) return thread;
        return std::nullopt;
    }
};

TEST_F(ModelChoice, EffortsFollowTheModelThenTheProvider)
{
    store().save(Account{"ACCOUNT-OR", "OpenRouter", Provider::openrouter, {}, false});
    AppModel& model = makeModel();
    // Loaded for hostID only; remoteHostID stays without a catalogue for the case that needs one
    // not loaded.
    ASSERT_TRUE(loadCatalogue(accountID, hostID,
                              R"([{"model": "fast", "isDefault": true, "supportedReasoningEfforts": ["low"],
                                   "defaultReasoningEffort": "low"},
                                  {"model": "bare"}])"));
    // The list for Ravev when the catalogue gives no efforts: the entry has none, the model is not
    // in it, or the machine has not been loaded. There is then no default effort.
    const QStringList ravev{"low", "medium", "high", "xhigh"};
    const QStringList claudeA{"low", "medium", "high", "xhigh", "max"};
    struct Case {
        const char* name;
        QString account;
        std::optional<QString> model;
        QStringList efforts;
        std::optional<QString> defaultEffort;
    };
    // Without a model, Ravev uses the entry marked as default, here "fast", while Claude offers
    // low, medium and high. A Claude model outside the catalogue, such as "opus", has no efforts
    // at all.
    const Case cases[] = {
        {"Ravev default entry", accountID, std::nullopt, {"low"}, QString("low")},
        {"Ravev named entry", accountID, QString("fast"), {"low"}, QString("low")},
        {"Ravev entry without efforts", accountID, QString("bare"), ravev, std::nullopt},
        {"Ravev unknown model", accountID, QString("other"), ravev, std::nullopt},
        {"Ravev on a machine not loaded", accountID, QString("fast"), ravev, std::nullopt},
        {"Claude without model", claudeAccountID, std::nullopt, {"low", "medium", "high"}, std::nullopt},
        {"Claude Opus 4.7", claudeAccountID, QString("claude-opus-4-7"), claudeA, QString("xhigh")},
        {"Claude Opus 4.6", claudeAccountID, QString("claude-opus-4-6"), {"low", "medium", "high", "max"}, QString("high")},
        {"Claude unlisted model", claudeAccountID, QString("opus"), {}, std::nullopt},
        {"OpenRouter", "ACCOUNT-OR", std::nullopt, {}, std::nullopt},
        {"unknown account", "NOBODY", std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The machine is chosen from the case's name, so renaming that case would change what it
        // tests.
        const QString host = QString(c.name).contains("not loaded") ? remoteHostID : hostID;
        EXPECT_EQ(model.effortOptions(c.account, host, c.model), c.efforts);
        EXPECT_EQ(model.defaultReasoningEffort(c.account, host, c.model), c.defaultEffort);
    }
    EXPECT_EQ(model.ravevModelOptions(claudeAccountID, hostID).size(), 11);
    EXPECT_EQ(model.ravevModelOptions(claudeAccountID, hostID).first().id, "sonnet");
}

TEST_F(ModelChoice, AChatsModelAndEffortAreValidatedThenStored)
{
    chat("R", accountID);
    chat("C", claudeAccountID, QString("claude-opus-4-7"), QString("xhigh"));
    chat("N", claudeAccountID);
    AppModel& model = makeModel();
    // The model and effort are those expected in the chat after the step. Steps on the same chat
    // build on each other, so their order cannot be changed freely.
    struct Step {
        const char* name;
        QString thread;
        std::function<void()> change;
        std::optional<QString> model;
        std::optional<QString> effort;
    };
    // No catalogue is loaded, so chat R is checked against Ravev's fallback list: "XHigh" is
    // stored as xhigh, then max is not in the list and clears it. Chat C loses xhigh on moving to
    // Sonnet 4.6, accepts max there, and loses that too without a model, where only low, medium
    // and high remain.
    const Step steps[] = {
        {"a model with spaces around it", "R", [&] { model.setModel(QString(" deep \n"), "R"); }, QString("deep"), std::nullopt},
        {"a Ravev effort of the fallback list", "R", [&] { model.setReasoningEffort(QString("XHigh"), "R"); }, QString("deep"),
         QString("xhigh")},
        {"an effort Ravev does not offer", "R", [&] { model.setReasoningEffort(QString("max"), "R"); }, QString("deep"),
         std::nullopt},
        {"blank model", "R", [&] { model.setModel(QString("  "), "R"); }, std::nullopt, std::nullopt},
        {"Claude to a model without xhigh", "C", [&] { model.setModel(QString("claude-sonnet-4-6"), "C"); },
         QString("claude-sonnet-4-6"), std::nullopt},
        {"Claude max on Sonnet 4.6", "C", [&] { model.setReasoningEffort(QString("max"), "C"); }, QString("claude-sonnet-4-6"),
         QString("max")},
        {"no model", "C", [&] { model.setModel(std::nullopt, "C"); }, std::nullopt, std::nullopt},
        {"Claude without model takes high", "N", [&] { model.setReasoningEffort(QString("High"), "N"); }, std::nullopt,
         QString("high")},
        {"Claude without model drops xhigh", "N", [&] { model.setReasoningEffort(QString("xhigh"), "N"); }, std::nullopt,
         std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // A value that is not offered is dropped silently and gives the user no error.
        EXPECT_FALSE(model.errorText());
        EXPECT_EQ(stored(step.thread)->model, step.model);
        EXPECT_EQ(stored(step.thread)->reasoningEffort, step.effort);
        EXPECT_EQ(model.reasoningEffort(step.thread), step.effort);
    }

    // The same effort again writes nothing; unknown chats are ignored.
    model.setReasoningEffort(QString("high"), "N");
    const int revision = model.sidebarRevision();
    // Compared after lowercasing, so "HIGH" equals the stored high and the sidebar revision must
    // not move.
    model.setReasoningEffort(QString("HIGH"), "N");
    model.setModel(QString("x"), "NOBODY");
    model.setReasoningEffort(QString("low"), "NOBODY");
    EXPECT_EQ(model.sidebarRevision(), revision);
    EXPECT_EQ(model.reasoningEffort("NOBODY"), std::nullopt);
}

TEST_F(ModelChoice, OpenRouterOffersOnlyTheEnabledModels)
{
    store().save(Account{"ACCOUNT-OR", "OpenRouter", Provider::openrouter, {}, false});
    chat("O", "ACCOUNT-OR");
    OpenRouterCredentialStore::file().save("sk-or-key");
    // "x/hidden" has an effort of its own, so an empty answer for it below can only come from its
    // not being enabled.
    openRouter->catalogue = {{"x/plain", "Plain", false, {}, {}}, {"x/think", "Think", false, {"low", "high"}, QString("low")},
                             {"x/hidden", "Hidden", false, {"low"}, {}}};
    // "x/plain" comes first and so becomes the default model, although "x/think" is the one with a
    // default effort.
    UserDefaults::shared().set(QLatin1String(OpenRouterModelPreferences::enabledIDsKey), QStringList{"x/plain", "x/think"});
    AppModel& model = makeModel();
    model.loadRavevModels("ACCOUNT-OR", hostID);
    ASSERT_TRUE(waitUntil([&] { return !model.ravevModelLoading().contains(AppModel::modelKey("ACCOUNT-OR", hostID)); }));
    EXPECT_EQ(model.effortOptions("ACCOUNT-OR", hostID, QString("x/plain")), QStringList());
    EXPECT_EQ(model.effortOptions("ACCOUNT-OR", hostID, QString("x/think")), (QStringList{"low", "high"}));
    EXPECT_EQ(model.effortOptions("ACCOUNT-OR", hostID, QString("x/hidden")), QStringList()) << "not enabled";
    EXPECT_EQ(model.defaultReasoningEffort("ACCOUNT-OR", hostID, std::nullopt), std::nullopt) << "x/plain is the default";

    model.setModel(QString("x/plain"), "O");
    model.setReasoningEffort(QString("low"), "O");
    EXPECT_EQ(stored("O")->reasoningEffort, std::nullopt) << "a model without efforts takes none";
    // The model must be changed before the effort, because an effort is checked against the model
    // the chat has at that moment.
    model.setModel(QString("x/think"), "O");
    model.setReasoningEffort(QString("high"), "O");
    EXPECT_EQ(stored("O")->reasoningEffort, "high");
}
