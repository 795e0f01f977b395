#include "runtime/claude/ClaudeRuntime.h"
#include "runtime/process/LineProcess.h"

#include "model/ZudevError.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "runtime/PromptAssembly.h"
#include "runtime/Utilities.h"
#include "support/AgentTurn.h"
#include "support/Checks.h"
#include "support/RuntimeContract.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
const QString accountID = QStringLiteral("0D7A4C1E-2B3F-4A5D-8E9F-112233445566");
const QString token = QStringLiteral("sk-ant-oat01-") + QString(100, QLatin1Char('a'));

struct FakeClaude : FakeAgent {
    explicit FakeClaude(const QList<QByteArray>& scenario) : FakeAgent(QStringLiteral("claude"), scenario) {}
};

Account claudeAccount()
{
    const Account account{accountID, QStringLiteral("Claude"), Provider::claude, QString(), false};
    ClaudeCredentialStore::file(account).save(token.toUtf8());
    return account;
}

ChatThread chat()
{
    ChatThread thread;
    thread.id = QStringLiteral("T1");
    thread.workDirectory = Sandbox::root() + QStringLiteral("/project");
    QDir().mkpath(thread.workDirectory);
    return thread;
}

const QList<ChatMessage> history{ChatMessage{QStringLiteral("M1"), QStringLiteral("T1"), QStringLiteral("user"),
                                             QStringLiteral("Bonjour"), Date{}}};

struct Turn : TurnEvents {
    std::unique_ptr<ClaudeRuntime> runtime;

    explicit Turn(ChatThread thread = chat())
        : runtime(std::make_unique<ClaudeRuntime>(thread, claudeAccount(), Host{QStringLiteral("local"),
                                                                                QStringLiteral("Ce Mac"), std::nullopt,
                                                                                QString()},
                                                  emitter()))
    {
    }
};

const QByteArray resultLine = R"({"type":"result","subtype":"success","is_error":false,"result":"Voilà.","session_id":"S-9"})";
} // namespace

TEST(ClaudeRuntime, LocalTurnSendsArgumentsEnvironmentAndPrompt)
{
    FakeClaude fake({R"({"type":"system","subtype":"init","session_id":"S-9"})", resultLine});
    Sandbox::writeFile(chat().workDirectory + "/AGENTS.md", "Toujours tester.\n");
    qputenv(providerEnvironmentVariables().first().toUtf8(), "à-retirer");
    ChatThread thread = chat();
    thread.model = QStringLiteral("opus");
    thread.reasoningEffort = QStringLiteral("high");
    Turn turn(thread);
    turn.runtime->send(history, {}, {}, std::nullopt);
    ASSERT_TRUE(turn.waitForCompleted());
    qunsetenv(providerEnvironmentVariables().first().toUtf8());

    const QJsonObject record = fake.record();
    EXPECT_EQ(record.value("argv").toVariant().toStringList(),
              (QStringList{"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                           "--permission-mode", "bypassPermissions", "--model", "opus", "--effort", "high"}));
    EXPECT_EQ(record.value("cwd").toString(), thread.workDirectory);
    const QJsonObject environment = record.value("env").toObject();
    EXPECT_EQ(environment.value("CLAUDE_CONFIG_DIR").toString(), localProfileDirectory(accountID, Provider::claude));
    EXPECT_EQ(environment.value("CLAUDE_CODE_OAUTH_TOKEN").toString(), token);
    EXPECT_EQ(environment.value("ZUDEV_SOURCE_THREAD_ID").toString(), "T1");
    EXPECT_EQ(environment.value("ZUDEV_SOURCE_MESSAGE_ID").toString(), "M1");
    EXPECT_FALSE(environment.contains(providerEnvironmentVariables().first()));

    const QString input = record.value("input").toString();
    EXPECT_TRUE(input.startsWith("Instructions AGENTS.md du projet (du dossier racine vers le dossier courant ; les "
                                 "plus proches prévalent)."));
    EXPECT_TRUE(input.contains("Toujours tester."));
    const QString body = promptFromZudevHistory(history, {}, {}, std::nullopt) +
                         conversationMethodsPrompt("python3 " + shellQuoted(*conversationScriptURL()));
    EXPECT_TRUE(input.contains(body));
    EXPECT_TRUE(input.endsWith("Zudev montrera l'image ou un lecteur vidéo dans le chat."));

    EXPECT_EQ(turn.events.first(), RuntimeEvent(RuntimeEvents::Status{"Claude travaille sur ce Mac…"}));
    EXPECT_TRUE(turn.events.contains(RuntimeEvent(RuntimeEvents::ProviderSession{"S-9"})));
    EXPECT_EQ(turn.ending(), (QList<RuntimeEvent>{RuntimeEvents::FinalText{"Voilà."},
                                                   RuntimeEvents::Completed{true, std::nullopt}}));
}

TEST(ClaudeRuntime, ResumeArgumentsAndUnsafeSessionIDs)
{
    struct Case {
        const char* name;
        QString sessionID;
        QStringList tail;
        bool continuation;
    };
    const QList<Case> cases{
        {"a session id", "S-1", {"--resume", "S-1"}, true},
        {"an option-like id", "--dangerous", {}, false},
        {"an empty id", "", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClaude fake({resultLine});
        Turn turn;
        turn.runtime->resume(history, {}, {}, std::nullopt, c.sessionID);
        ASSERT_TRUE(turn.waitForCompleted());
        const QJsonObject record = fake.record();
        EXPECT_EQ(record.value("argv").toVariant().toStringList().mid(7), c.tail);
        EXPECT_EQ(record.value("input").toString().startsWith("Continue la tâche interrompue"), c.continuation);
    }
}

TEST(ClaudeRuntime, FinishRules)
{
    const QByteArray message = R"({"type":"assistant","message":{"id":"m","content":[{"type":"text","text":"Partiel"}]}})";
    struct Case {
        const char* name;
        QList<QByteArray> scenario;
        QList<RuntimeEvent> ending;
    };
    const QList<Case> cases{
        {"exit 0 with a result", {resultLine}, {RuntimeEvents::FinalText{"Voilà."}, RuntimeEvents::Completed{true, {}}}},
        {"exit 0 without a result", {message},
         {RuntimeEvents::Completed{false, QStringLiteral("Claude s’est arrêté (code 0).")}}},
        {"exit 1 after a result, with stderr",
         {resultLine, R"({"fake":"stderr","text":"Erreur réseau"})", R"({"fake":"exit","status":1})"},
         {RuntimeEvents::FinalText{"Voilà."}, RuntimeEvents::Completed{false, QStringLiteral("Erreur réseau")}}},
        {"error result", {R"({"type":"result","is_error":true})"},
         {RuntimeEvents::Completed{false, QStringLiteral("Erreur Claude.")}}},
        {"blank result, exit 2", {R"({"type":"result","result":"  "})", R"({"fake":"exit","status":2})"},
         {RuntimeEvents::Completed{false, QStringLiteral("Claude s’est arrêté (code 2).")}}},
        {"a line past the cap stops the agent",
         {message, R"({"fake":"flood","bytes":)" + QByteArray::number(LineProcess::maximumLineBytes + 1) + "}",
          R"({"fake":"sleep","seconds":30})", resultLine},
         {RuntimeEvents::Completed{false, LineProcess::lineTooLongText()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClaude fake(c.scenario);
        Turn turn;
        turn.runtime->send(history, {}, {}, std::nullopt);
        ASSERT_TRUE(turn.waitForCompleted());
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(turn.ending(), c.ending);
        EXPECT_EQ(turn.completedCount(), 1);
    }
}

TEST(ClaudeRuntime, CancelEndsTheAgentAndItsChildren)
{
    FakeClaude fake({R"({"fake":"child"})", R"({"type":"system","session_id":"S"})", R"({"fake":"sleep","seconds":30})"});
    Turn turn;
    turn.runtime->send(history, {}, {}, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(fake.path + ".child"); }, 10000));
    const qint64 child = Sandbox::readFile(fake.path + ".child").toLongLong();
    ASSERT_TRUE(waitUntil([&] { return turn.events.contains(RuntimeEvent(RuntimeEvents::ProviderSession{"S"})); }));
    EXPECT_THROW(turn.runtime->send(history, {}, {}, std::nullopt), ZudevError);
    turn.runtime->cancel();
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(child); }, 10000));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(turn.ending(), (QList<RuntimeEvent>{RuntimeEvents::Completed{false, std::nullopt}}));
}

TEST(ClaudeRuntime, MissingAgentOrBadAccount)
{
    Turn turn;
    EXPECT_EQ(errorText([&] { turn.runtime->send(history, {}, {}, std::nullopt); }),
              "Claude Code ou les méthodes Zudev sont introuvables sur ce Mac.");
    // The account's token is checked in the background: the turn then fails through `completed`.
    FakeClaude fake({resultLine});
    ClaudeRuntime runtime(chat(), Account{accountID, "Claude", Provider::claude, {}, false}, Host{},
                          [&](const RuntimeEvent& event) { turn.events.append(event); });
    ClaudeCredentialStore::file(claudeAccount()).clear();
    runtime.send(history, {}, {}, std::nullopt);
    ASSERT_TRUE(turn.waitForCompleted());
    EXPECT_EQ(turn.ending(), (QList<RuntimeEvent>{RuntimeEvents::Completed{
                                 false, QStringLiteral("Connecte Claude dans Paramètres → Comptes.")}}));
}

namespace {
class ClaudeSubject final : public RuntimeContractSubject {
public:
    std::unique_ptr<ChatRuntime> makeRuntime(RuntimeEmit emitEvent) override
    {
        FakeClaude fake({resultLine});
        return make(std::move(emitEvent));
    }
    std::unique_ptr<ChatRuntime> makeLongRuntime(RuntimeEmit emitEvent) override
    {
        FakeClaude fake({R"({"fake":"sleep","seconds":2})", resultLine});
        return make(std::move(emitEvent));
    }
    std::unique_ptr<ChatRuntime> makeUnrunnableRuntime(RuntimeEmit emitEvent) override
    {
        QFile::remove(Sandbox::home() + "/.local/bin/claude");
        return make(std::move(emitEvent));
    }
    int longTurnMilliseconds() const override { return 2000; }

private:
    static std::unique_ptr<ChatRuntime> make(RuntimeEmit emitEvent)
    {
        return std::make_unique<ClaudeRuntime>(chat(), claudeAccount(), Host{}, std::move(emitEvent));
    }
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Claude, RuntimeContract,
                         testing::Values(RuntimeContractCase{"local", [] { return std::make_unique<ClaudeSubject>(); }}),
                         RuntimeContract::caseName);
