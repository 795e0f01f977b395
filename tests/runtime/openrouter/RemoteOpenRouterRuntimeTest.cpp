#include "platform/Identifiers.h"
#include "runtime/openrouter/OpenRouterRuntime.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "runtime/Resources.h"
#include "runtime/Utilities.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"
#include "support/Wait.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>
#include <csignal>
#include <unistd.h>

// The real agent script through the runtime, against the loopback stand-in of the API
// (tests/scripts/fake_openrouter_api.py), here and on the test sshd.
namespace {
const QString key = QStringLiteral("sk-or-v1-loopback-remote-0123456789");

class FakeAPI {
public:
    // `answers` is the JSON list the stand-in serves, one per request.
    explicit FakeAPI(const QByteArray& answers)
    {
        const QString answersPath = Sandbox::root() + QStringLiteral("/api/answers.json");
        m_log = Sandbox::root() + QStringLiteral("/api/requests.jsonl");
        Sandbox::writeFile(answersPath, answers);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(ZUDEV_SOURCE_DIR "/tests/scripts/fake_openrouter_api.py"), answersPath, m_log});
        m_process.waitForReadyRead(20000);
        m_baseURL = QString::fromUtf8(m_process.readLine()).trimmed();
    }
    ~FakeAPI()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    const QString& baseURL() const { return m_baseURL; }
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> result;
        for (const QByteArray& line : Sandbox::readFile(m_log).split('\n'))
            if (!line.isEmpty()) result.append(QJsonDocument::fromJson(line).object());
        return result;
    }

private:
    QProcess m_process;
    QString m_log;
    QString m_baseURL;
};

// The shipped agent, told where the stand-in listens before it starts.
QString agentPointedAt(const QString& baseURL)
{
    const QString path = Sandbox::root() + QStringLiteral("/agent/openrouter-agent.py");
    Sandbox::writeFile(path, "import os\nos.environ[\"ZUDEV_OPENROUTER_BASE_URL\"] = \"" + baseURL.toUtf8() + "\"\n"
                                 + Sandbox::readFile(zudevResourcePath(QStringLiteral("openrouter-agent.py")).value_or(QString())));
    return path;
}

Account account()
{
    return {QStringLiteral("OR-") + newIdentifier(), QStringLiteral("OpenRouter"), Provider::openrouter, QString(), false};
}

QString deltas(const QList<RuntimeEvent>& events)
{
    QString text;
    for (const RuntimeEvent& event : events)
        if (const auto* delta = std::get_if<RuntimeEvents::Delta>(&event)) text += delta->text + u'|';
    return text;
}

QStringList statuses(const QList<RuntimeEvent>& events)
{
    QStringList result;
    for (const RuntimeEvent& event : events)
        if (const auto* status = std::get_if<RuntimeEvents::Status>(&event)) result.append(status->text);
    return result;
}

bool completed(const QList<RuntimeEvent>& events)
{
    return !events.isEmpty() && std::holds_alternative<RuntimeEvents::Completed>(events.last());
}

} // namespace

TEST(OpenRouterAgentThroughTheRuntime, AStreamedTurnOnThisMachine)
{
    FakeAPI api(R"([{"kind":"stream","chunks":[
        {"choices":[{"index":0,"delta":{"content":"Bon"}}]},
        {"choices":[{"index":0,"delta":{"content":"jour"}}]},
        {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]}]}])");
    ASSERT_TRUE(api.baseURL().startsWith("http://127.0.0.1:"));
    OpenRouterCredentialStore::file().save(key.toUtf8());
    const QString project = Sandbox::root() + QStringLiteral("/project");
    QDir().mkpath(project);
    ChatThread thread;
    thread.id = newIdentifier();
    thread.workDirectory = project;
    QList<RuntimeEvent> events;
    OpenRouterRuntime runtime(thread, account(), Host{}, [&](const RuntimeEvent& event) { events.append(event); });
    runtime.agentScriptPath = agentPointedAt(api.baseURL());
    runtime.send({{QStringLiteral("M1"), thread.id, QStringLiteral("user"), QStringLiteral("Salut"), Date{}}}, {}, {},
                 std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return completed(events); }, 60000));
    EXPECT_EQ(deltas(events), "Bon|jour|");
    EXPECT_EQ(events.value(events.size() - 2), RuntimeEvent(RuntimeEvents::FinalText{"Bonjour"}));
    EXPECT_EQ(events.last(), RuntimeEvent(RuntimeEvents::Completed{true, std::nullopt}));
    ASSERT_EQ(api.requests().size(), 1);
    EXPECT_EQ(api.requests().first().value("headers").toObject().value("Authorization").toString(), "Bearer " + key);
}

class RemoteOpenRouterRuntime : public SshTest {
protected:
    void SetUp() override
    {
        SshTest::SetUp();
        owner = account();
        thread.id = newIdentifier();
        thread.workDirectory = SshServer::home() + QStringLiteral("/project-") + thread.id;
        SshServer::runAsUser(QStringLiteral("mkdir -p ") + shellQuoted(thread.workDirectory));
        uploadRemoteOpenRouterCredential(key.toUtf8(), owner, SshServer::alias());
        host = {QStringLiteral("H1"), QStringLiteral("VPS"), SshServer::alias(), QString()};
    }
    void TearDown() override
    {
        SshServer::runAsUser(QStringLiteral("rm -rf .zudev/runs/") + thread.id + QStringLiteral(" .zudev/profiles/")
                             + owner.id + u' ' + shellQuoted(thread.workDirectory));
        SshTest::TearDown();
    }

    std::unique_ptr<OpenRouterRuntime> makeRuntime(const QString& agent)
    {
        auto runtime = std::make_unique<OpenRouterRuntime>(thread, owner, host,
                                                           [this](const RuntimeEvent& event) { events.append(event); });
        runtime->agentScriptPath = agent;
        return runtime;
    }
    void send(OpenRouterRuntime& runtime)
    {
        runtime.send({{QStringLiteral("M1"), thread.id, QStringLiteral("user"), QStringLiteral("Salut"), Date{}}}, {}, {},
                     std::nullopt);
    }

    Account owner;
    ChatThread thread;
    Host host;
    QList<RuntimeEvent> events;
};

TEST_F(RemoteOpenRouterRuntime, RunsTheAgentAsProviderScriptWithTheRemoteKey)
{
    FakeAPI api(R"([{"kind":"stream","chunks":[
        {"choices":[{"index":0,"delta":{"content":"Bonjour"}}]},
        {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]}]}])");
    const QString agent = agentPointedAt(api.baseURL());
    auto runtime = makeRuntime(agent);
    send(*runtime);
    ASSERT_EQ(events.value(0), RuntimeEvent(RuntimeEvents::Status{QStringLiteral("OpenRouter travaille sur VPS…")}));
    ASSERT_TRUE(waitUntil([&] { return completed(events); }, 60000));
    EXPECT_EQ(deltas(events), "Bonjour|");
    EXPECT_EQ(events.last(), RuntimeEvent(RuntimeEvents::Completed{true, std::nullopt}));

    const SshServer::Result provider =
        SshServer::runAsUser(QStringLiteral("cat .zudev/runs/") + thread.id + QStringLiteral("/M1/provider.py"));
    EXPECT_EQ(provider.output, Sandbox::readFile(agent));
    ASSERT_EQ(api.requests().size(), 1);
    const QJsonObject request = api.requests().first();
    EXPECT_EQ(request.value("headers").toObject().value("Authorization").toString(), "Bearer " + key)
        << "read from ~/.zudev/profiles/<id>/openrouter/api-key";
    const QString prompt = request.value("body").toObject().value("messages").toArray().last().toObject().value("content").toString();
    EXPECT_TRUE(prompt.contains("Salut"));
    EXPECT_FALSE(prompt.contains("Pour afficher dans Zudev")) << "no media hint remotely";
}

TEST_F(RemoteOpenRouterRuntime, TheTurnSurvivesAKilledWatchConnection)
{
    FakeAPI api(R"([{"kind":"stream","chunks":[
        {"choices":[{"index":0,"delta":{"content":"Bon"}}]},
        "sleep4",
        {"choices":[{"index":0,"delta":{"content":"jour"}}]},
        {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]}]}])");
    auto runtime = makeRuntime(agentPointedAt(api.baseURL()));
    send(*runtime);
    ASSERT_TRUE(waitUntil([&] { return deltas(events) == "Bon|"; }, 60000));
    ASSERT_TRUE(SshServer::killOwnConnection(QStringLiteral("watch"), thread.id));
    ASSERT_TRUE(waitUntil([&] { return completed(events); }, 60000));
    EXPECT_EQ(deltas(events), "Bon|jour|") << "nothing lost, nothing repeated";
    EXPECT_TRUE(statuses(events).contains(QStringLiteral("Connexion au VPS interrompue · l’agent continue sur la machine distante…")));
    EXPECT_EQ(events.last(), RuntimeEvent(RuntimeEvents::Completed{true, std::nullopt}));
    EXPECT_EQ(api.requests().size(), 1) << "the agent was not started again";
}
