/*
 * Checks where account usage figures come from and what is answered when there are none. Two table
 * tests hand JSON straight to the parsers; the others go through AccountUsageService::fetch, with
 * a fake agent process, with figures saved in the store, or with neither. The fetched() helper
 * turns the asynchronous callback into one optional snapshot, whose state, message and host the
 * tests compare. A fake agent needs its scripted steps before fetch starts it, and what it
 * received is read back afterwards.
 */
#include "runtime/usage/AccountUsageService.h"

#include "model/database/Database.h"
#include "platform/Identifiers.h"
#include "runtime/ravev/RavevAppServer.h"
#include "runtime/Utilities.h"
#include "support/AgentTurn.h"
#include "support/Checks.h"
#include "support/ManualClock.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

// Without an SSH alias the host means the machine the tests run on, so a fetch for it starts the
// local agent.
const Host thisMachine{QStringLiteral("HOST-LOCAL"), QStringLiteral("Ce Mac"), std::nullopt, QStringLiteral("/")};

// Makes a new identifier on each call, so two accounts do not share a profile directory or stored
// figures. A test that needs the id later has to keep the returned account.
Account makeAccount(Provider provider)
{
    return {newIdentifier(), QStringLiteral("Compte"), provider, {}, false};
}

// The one snapshot a fetch answers, waiting for it; nothing when none came in time.
template <typename Where>
std::optional<AccountUsageSnapshot> fetched(const Account& account, const Where& where, int timeoutMs = 20000)
{
    // Shared with the callback instead of captured by reference, so the callback's copy stays
    // valid even if it outlives this call after a timeout.
    auto answers = std::make_shared<QList<AccountUsageSnapshot>>();
    // Ends with this function, which also ends the interest in the answer: the service answers
    // nobody once the context is gone.
    QObject context;
    AccountUsageService::fetch(account, where, &context,
                               [answers](const AccountUsageSnapshot& snapshot) { answers->append(snapshot); });
    if (!waitUntil([&] { return !answers->isEmpty(); }, timeoutMs)) return std::nullopt;
    // Keeps the event loop running a little longer so that a second answer would show up in the
    // count below.
    QTest::qWait(50);
    EXPECT_EQ(answers->size(), 1) << "exactly one answer";
    return answers->first();
}

// Turns a timeout into a readable mismatch instead of reading an empty optional.
QString message(const std::optional<AccountUsageSnapshot>& snapshot)
{
    return snapshot ? snapshot->state.message : QStringLiteral("(no answer)");
}

// Carries id 2 because the limits request is the second one, after the initialisation with id 1.
// It has no limitName, so the expected bucket uses "codex" both as id and as name.
const QByteArray figures = R"({"id":2,"result":{"rateLimits":{"limitId":"codex","primary":{"usedPercent":12,"windowDurationMins":300,"resetsAt":1800000000}}}})";

} // namespace

TEST(AccountUsageService, ParsesClaudeRateLimitEvents)
{
    // Text that does not parse becomes an empty object here, so a case's JSON must be well formed
    // to test what its name says.
    auto parse = [](const char* json) {
        return AccountUsageService::parseClaudeRateLimitEvent(QJsonDocument::fromJson(json).object());
    };
    auto bucket = [](std::optional<AccountUsageWindow> five, std::optional<AccountUsageWindow> seven) {
        return std::optional<AccountUsageBucket>(AccountUsageBucket{"claude", "Claude", five, seven});
    };
    // The half second shows that the fraction of a reset time is kept.
    const Date reset = Date::fromSecondsSince1970(1800000000.5);
    struct Case {
        const char* name;
        const char* json;
        // An empty optional means the event is ignored as a whole.
        std::optional<AccountUsageBucket> expected;
    };
    // Utilization is a fraction from 0 to 1, reported as a whole percentage with halves rounded
    // up: 0.125 is 12.5 and gives 13, 0.005 is 0.5 and gives 1. A value outside the range or of
    // another JSON type gives no window. The length follows from the window's name, 300 minutes
    // for five_hour and 10080 for seven_day. The event's own figure fills a window only if
    // unifiedWindows did not list it, hence 10 and not 90 in the case with both.
    const Case cases[] = {
        {"another type", R"({"type": "system", "rate_limit_info": {"utilization": 0.5, "rateLimitType": "five_hour"}})", {}},
        {"info not an object", R"({"type": "rate_limit_event", "rate_limit_info": 3})", {}},
        {"both windows listed",
         R"({"type": "rate_limit_event", "rate_limit_info": {"unifiedWindows": {
             "five_hour": {"utilization": 0.125, "resetsAt": 1800000000.5}, "seven_day": {"utilization": 1}}}})",
         bucket(AccountUsageWindow{13, 300, reset}, AccountUsageWindow{100, 10080, {}})},
        {"the event's own five-hour figure",
         R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": 0.4, "rateLimitType": "five_hour", "resetsAt": 1800000000.5}})",
         bucket(AccountUsageWindow{40, 300, reset}, {})},
        {"the event's own seven-day figure, reset 0 dropped",
         R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": 0.005, "rateLimitType": "seven_day", "resetsAt": 0}})",
         bucket({}, AccountUsageWindow{1, 10080, {}})},
        {"a listed window is never replaced",
         R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": 0.9, "rateLimitType": "five_hour",
             "unifiedWindows": {"five_hour": {"utilization": 0.1}}}})",
         bucket(AccountUsageWindow{10, 300, {}}, {})},
        {"utilization above 1", R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": 1.2, "rateLimitType": "five_hour"}})", {}},
        {"negative utilization", R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": -0.1, "rateLimitType": "five_hour"}})", {}},
        {"boolean utilization", R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": true, "rateLimitType": "five_hour"}})", {}},
        {"text utilization", R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": "0.5", "rateLimitType": "five_hour"}})", {}},
        {"unknown window type", R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": 0.5, "rateLimitType": "hourly"}})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.json), c.expected);
    }
}

TEST(AccountUsageService, ParsesRavevRateLimits)
{
    auto parse = [](const char* json) {
        return AccountUsageService::parseRavevRateLimits(QJsonDocument::fromJson(json).object());
    };
    // A reset of 0 becomes the date at the start of 1970 here and is kept, whereas the Claude
    // parser drops it.
    auto window = [](qint64 used, std::optional<qint64> minutes, std::optional<double> reset) {
        return std::optional<AccountUsageWindow>(AccountUsageWindow{
            used, minutes, reset ? std::optional<Date>(Date::fromSecondsSince1970(*reset)) : std::nullopt});
    };
    // The texts hold accented letters, so they are decoded as UTF-8.
    auto unavailable = [](const char* text) { return AccountUsageState::unavailable(QString::fromUtf8(text)); };
    struct Case {
        const char* name;
        const char* reply;
        AccountUsageState expected;
    };
    // The map by id wins if it is not empty and its values are objects; otherwise the single
    // rateLimits object is used. A missing name falls back to the id, and a missing id to "ravev".
    // Percentages must be whole JSON numbers but are not capped: 150 stays 150, while 12.5, true
    // and "9" give no window. One readable window is enough to keep the limits without any, and an
    // unreadable reset such as "soon" is dropped without losing its window.
    const Case cases[] = {
        {"no result object", R"({"id": 2, "error": {"message": "nope"}})",
         unavailable("Consommation Ravev indisponible pour ce compte.")},
        {"limits by id, sorted by key",
         R"({"result": {"rateLimitsByLimitId": {"b": {"primary": {"usedPercent": 5}}, "a": {"limitName": "Alpha",
             "secondary": {"usedPercent": 7, "windowDurationMins": 10080, "resetsAt": 0}}}}})",
         AccountUsageState::available({{"a", "Alpha", {}, window(7, 10080, 0.0)}, {"b", "b", window(5, {}, {}), {}}})},
        {"an empty map falls back to the single limit",
         R"({"result": {"rateLimitsByLimitId": {}, "rateLimits": {"primary": {"usedPercent": 3}}}})",
         AccountUsageState::available({{"ravev", "ravev", window(3, {}, {}), {}}})},
        {"a map with a value that is no object falls back too",
         R"({"result": {"rateLimitsByLimitId": {"a": 1}, "rateLimits": {"limitId": "x", "limitName": "Limite",
             "primary": {"usedPercent": 150}}}})",
         AccountUsageState::available({{"x", "Limite", window(150, {}, {}), {}}})},
        {"neither form", R"({"result": {"rateLimits": [1]}})", unavailable("Aucune limite Ravev fournie par ce compte.")},
        {"windows that are not whole percentages",
         R"({"result": {"rateLimits": {"primary": {"usedPercent": 12.5}, "secondary": {"usedPercent": true}}}})",
         unavailable("Aucune fenêtre de consommation fournie par Ravev.")},
        {"one window among three limits keeps all three",
         R"({"result": {"rateLimitsByLimitId": {"a": {}, "b": {"primary": {"usedPercent": "9"}},
             "c": {"secondary": {"usedPercent": 1, "resetsAt": "soon"}}}}})",
         AccountUsageState::available({{"a", "a", {}, {}}, {"b", "b", {}, {}}, {"c", "c", {}, window(1, {}, {})}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.reply), c.expected);
    }
}

// The whole exchange with the fake agent's app-server on this machine.
TEST(AccountUsageService, AsksTheAgentOnThisMachine)
{
    const Account ravev = makeAccount(Provider::ravev);
    FakeAgent agent(QStringLiteral("ravev"), {});
    struct Case {
        const char* name;
        QList<QByteArray> steps;
        QString message; // empty: figures
    };
    const QByteArray read = R"({"fake": "read"})";
    // Steps run in order, and a "read" consumes one line from the service. The id must be the
    // number 1 to count as the answer to the initialisation: "1" as text and 1.5 are skipped like
    // notifications. A null result still counts as success, so the third case goes on to the
    // limits request before the agent exits.
    const Case cases[] = {
        {"figures after log lines and notifications",
         {R"({"fake": "log", "text": "starting up"})", read, R"({"method": "ready"})", R"({"id": "1"})", R"({"id": 1.5})",
          R"({"id": 1, "result": {}})", read, read, figures},
         {}},
        {"a refused initialisation", {read, R"({"id": 1, "error": {"code": -1}})", read}, "Initialisation Ravev impossible."},
        {"an exit before the answer", {read, R"({"id": 1, "result": null})", read, read, R"({"fake": "exit", "status": 3})"},
         "Impossible de lire la consommation Ravev pour ce compte."},
    };
    // Messages are single lines, so the newline is part of what the agent must receive.
    const QByteArray initialize = (RavevAppServer::initializeRequest + "\n").toUtf8();
    const QByteArray wholeExchange = initialize
        + (RavevAppServer::initializedNotification + "\n" + RavevAppServer::rateLimitsRequest + "\n").toUtf8();
    // The number of steps later decides which exchange is expected: the refused case has 3 steps,
    // the others 9 and 5. A new case has to respect that limit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAgent::playAppServer(agent.path, c.steps);
        const std::optional<AccountUsageSnapshot> snapshot = fetched(ravev, thisMachine);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->accountID, ravev.id);
        EXPECT_EQ(snapshot->hostID, thisMachine.id);
        if (c.message.isEmpty()) {
            const AccountUsageWindow primary{12, 300, Date::fromSecondsSince1970(1800000000)};
            EXPECT_EQ(snapshot->state, AccountUsageState::available({{"codex", "codex", primary, {}}}));
        } else {
            EXPECT_EQ(snapshot->state.message, c.message);
        }
        // Byte for byte; a refused initialisation gets no request.
        EXPECT_EQ(FakeAgent::appServerReceived(agent.path), c.steps.size() > 3 ? wholeExchange : initialize);
    }
    const QJsonObject call = FakeAgent::calls(agent.path).first();
    EXPECT_EQ(call.value("argv").toVariant().toStringList(),
              (QStringList{"-c", "cli_auth_credentials_store=\"file\"", "app-server"}));
    // This ties the figures to the account: the agent is pointed at that account's own profile
    // directory.
    EXPECT_EQ(call.value("env").toObject().value("RAVEV_HOME").toString(), localProfileDirectory(ravev.id, Provider::ravev));
}

TEST(AccountUsageService, GivesUpOnASilentAgentAfter18Seconds)
{
    // The timeout follows this clock while the agent process runs in real time, so 18 seconds pass
    // without waiting for them.
    ManualClock clock;
    FakeAgent agent(QStringLiteral("ravev"), {});
    // The agent reads the initialisation and then sleeps far longer than the test lasts, so the
    // service meets silence and not an exit.
    FakeAgent::playAppServer(agent.path, {R"({"fake": "read"})", R"({"fake": "sleep", "seconds": 120})"});
    auto answers = std::make_shared<QList<AccountUsageSnapshot>>();
    AccountUsageService::fetch(makeAccount(Provider::ravev), thisMachine, nullptr,
                               [answers](const AccountUsageSnapshot& snapshot) { answers->append(snapshot); });
    // The clock may move only once the agent has the request; otherwise the timeout could come
    // before the process had started and recorded its call.
    ASSERT_TRUE(waitUntil([&] { return FakeAgent::appServerReceived(agent.path).contains("initialize"); }));
    // Stops just short of the limit; the 0.1 added below reaches exactly 18 seconds.
    clock.advance(17.9);
    QTest::qWait(50);
    EXPECT_TRUE(answers->isEmpty());
    clock.advance(0.1);
    // Checked without waiting: the answer is delivered while the clock advances.
    ASSERT_EQ(answers->size(), 1);
    EXPECT_EQ(answers->first().state.message, "Délai dépassé pour la consommation Ravev.");
    const qint64 pid = FakeAgent::calls(agent.path).first().value("pid").toInteger();
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(pid); })) << "the silent agent is stopped";
    // Neither the end of the stopped process nor more time may produce a second answer.
    clock.advance(30);
    EXPECT_EQ(answers->size(), 1);
}

TEST(AccountUsageService, AnswersWithoutAgentWhereNoneIsAsked)
{
    Database store; // the application's store, so the read-only readers find it
    const Account claude = makeAccount(Provider::claude);
    const Host remote{QStringLiteral("HOST-R"), QStringLiteral("VPS"), QStringLiteral("vps"), QStringLiteral("/srv")};
    store.save(Account{claude.id, claude.name, Provider::claude, {}, false});
    store.save(remote);
    const AccountUsageBucket bucket{"claude", "Claude", AccountUsageWindow{40, 300, {}}, {}};
    // Figures belong to an account and a machine together, which is why the same account has none
    // on this machine in the table below.
    store.saveClaudeUsage(claude.id, remote.id, bucket, Date::fromSecondsSince1970(1800000000));

    struct Case {
        const char* name;
        Account account;
        Host host;
        QString message; // empty: the stored figures
    };
    // No fake agent is installed in this test, so the Ravev row on this machine finds no command.
    // An alias with a leading dash would be read by ssh as an option, so it is refused with a
    // message, as is one holding a line break.
    const Case cases[] = {
        {"Claude figures of that machine", claude, remote, {}},
        {"Claude on a machine without figures", claude, thisMachine,
         "Aucune mesure Claude reçue. Envoyez un message pour actualiser."},
        {"OpenRouter", makeAccount(Provider::openrouter), thisMachine, "La consommation OpenRouter n’est pas encore affichée ici."},
        {"no Ravev agent here", makeAccount(Provider::ravev), thisMachine, "CLI Ravev introuvable."},
        {"an option as alias", makeAccount(Provider::ravev),
         Host{"H", "VPS", QStringLiteral("-oProxyCommand=x"), "/"}, "Alias SSH invalide."},
        {"an alias with a line break", makeAccount(Provider::ravev), Host{"H", "VPS", QStringLiteral("a\nb"), "/"},
         "Alias SSH invalide."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<AccountUsageSnapshot> snapshot = fetched(c.account, c.host);
        ASSERT_TRUE(snapshot);
        if (c.message.isEmpty()) {
            EXPECT_EQ(snapshot->state, AccountUsageState::available({bucket}));
            EXPECT_EQ(snapshot->fetchedAt, Date::fromSecondsSince1970(1800000000)) << "as stored";
        } else {
            EXPECT_EQ(snapshot->state.message, c.message);
            EXPECT_EQ(snapshot->hostID, c.host.id);
        }
    }
    // Over several machines Claude answers its newest figures, wherever they were measured.
    const std::optional<AccountUsageSnapshot> latest = fetched(claude, QList<Host>{thisMachine, remote});
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->hostID, remote.id);

    // A store that cannot be read.
    QFile::remove(Database::defaultPath());
    // A directory where the database file was makes opening fail, instead of letting a new empty
    // store be created.
    QDir().mkpath(Database::defaultPath());
    EXPECT_EQ(message(fetched(claude, remote)), "Consommation Claude indisponible pour ce compte.");
}

TEST(AccountUsageService, TriesThisMachineFirstThenTheOthersInOrder)
{
    const Account ravev = makeAccount(Provider::ravev);
    const Host badAlias{"H-BAD", "VPS", QStringLiteral("my host"), "/"};
    const Host optionAlias{"H-OPT", "VPS 2", QStringLiteral("-o"), "/"};
    struct Case {
        const char* name;
        bool agentHere;
        QList<Host> hosts;
        QString hostID;
        QString message;
    };
    // In the second row this machine is tried first and has no agent, then the two aliases are
    // refused in list order, so the answer kept is that of H-OPT. With no machine at all the host
    // id is empty.
    const Case cases[] = {
        {"no machine", false, {}, "", "Aucune machine configurée."},
        {"every machine fails: the last answer", false, {badAlias, thisMachine, optionAlias}, "H-OPT", "Alias SSH invalide."},
        {"this machine answers first, wherever it is listed", true, {badAlias, thisMachine}, "HOST-LOCAL", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.agentHere) {
            // The fetch below runs after this object is gone and still expects its agent to
            // answer. Keep such a row last, because the row before it counts on this machine
            // failing.
            FakeAgent agent(QStringLiteral("ravev"), {});
            FakeAgent::playAppServer(agent.path, FakeAgent::appServerExchange(figures));
        }
        const std::optional<AccountUsageSnapshot> snapshot = fetched(ravev, c.hosts);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->hostID, c.hostID);
        EXPECT_EQ(snapshot->state.message, c.message);
        EXPECT_EQ(snapshot->state.kind == AccountUsageState::Kind::available, c.message.isEmpty());
    }
}

TEST(AccountUsageService, AnswersNobodyOnceItsContextIsGone)
{
    // Each provider reaches its answer by another route: a fixed text, the store, or the agent.
    for (const Provider provider : {Provider::openrouter, Provider::claude, Provider::ravev}) {
        SCOPED_TRACE(qPrintable(rawText(provider)));
        bool answered = false;
        auto context = std::make_unique<QObject>();
        AccountUsageService::fetch(makeAccount(provider), QList<Host>{thisMachine}, context.get(),
                                   [&](const AccountUsageSnapshot&) { answered = true; });
        // Destroyed before the event loop runs again, while the answer is still on its way.
        context.reset();
        // Lets background work finish first; the wait that follows then gives the event loop time
        // to deliver whatever that work queued.
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(100);
        EXPECT_FALSE(answered);
    }
}
