#include "platform/Identifiers.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "runtime/claude/ClaudeRuntime.h"
#include "runtime/process/LineProcess.h"
#include "runtime/PromptAssembly.h"
#include "runtime/ravev/RavevRuntime.h"
#include "runtime/Resources.h"
#include "runtime/Utilities.h"
#include "support/AgentTurn.h"
#include "support/Checks.h"
#include "support/RuntimeContract.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"
#include "support/Wait.h"

#include <QDate>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <cstdio>
#include <unistd.h>

// Ravev and Claude turns on the test sshd, through the remote turn script, with the fake agents
// of tests/fixtures/agents found on the remote search path.
namespace {
using Factory = std::function<std::unique_ptr<ChatRuntime>(const ChatThread&, const Account&, const Host&, RuntimeEmit)>;

struct RemoteAgent {
    QString name; // the program, and the profile folder's name
    Provider provider;
    Factory make;
    QByteArray sessionLine; // reports the session "S-1"
    QByteArray replyLine;   // ends the turn with the reply "Voilà."
};

const RemoteAgent ravev{QStringLiteral("ravev"), Provider::ravev,
                        [](const ChatThread& thread, const Account& account, const Host& host, RuntimeEmit emitEvent) {
                            return std::make_unique<RavevRuntime>(thread, account, host, std::move(emitEvent));
                        },
                        R"({"type":"thread.started","thread_id":"S-1"})",
                        R"({"type":"item.completed","item":{"id":"i9","type":"agent_message","text":"Voilà."}})"};
const RemoteAgent claude{QStringLiteral("claude"), Provider::claude,
                         [](const ChatThread& thread, const Account& account, const Host& host, RuntimeEmit emitEvent) {
                             return std::make_unique<ClaudeRuntime>(thread, account, host, std::move(emitEvent));
                         },
                         R"({"type":"system","subtype":"init","session_id":"S-1"})",
                         R"({"type":"result","subtype":"success","is_error":false,"result":"Voilà.","session_id":"S-1"})"};

SshServer::Result remote(const QString& command)
{
    return SshServer::runAsUser(command);
}

QStringList rowIDs(const QList<RuntimeEvent>& events)
{
    QStringList ids;
    for (const RuntimeEvent& event : events)
        if (const auto* row = std::get_if<RuntimeEvents::Timeline>(&event))
            ids.append(row->event.id + (row->event.isComplete ? QStringLiteral(" done") : QStringLiteral(" open")));
    return ids;
}

// Whether a `remoteOffset` follows the last event of kind `Event`: that line has been read.
template <class Event> bool offsetAfterLast(const QList<RuntimeEvent>& events)
{
    bool seen = false;
    bool offset = false;
    for (const RuntimeEvent& event : events) {
        if (std::holds_alternative<Event>(event)) {
            seen = true;
            offset = false;
        } else if (std::holds_alternative<RuntimeEvents::RemoteOffset>(event)) {
            offset = true;
        }
    }
    return seen && offset;
}

qint64 lastOffset(const QList<RuntimeEvent>& events)
{
    qint64 offset = -1;
    for (const RuntimeEvent& event : events)
        if (const auto* reached = std::get_if<RuntimeEvents::RemoteOffset>(&event)) offset = reached->offset;
    return offset;
}

void settle(int ms)
{
    waitUntil([] { return false; }, ms);
}

// One chat on the test host with its own account, so that its remote profile, where the fake
// agent reads its scenario and leaves its record, belongs to this test alone.
class RemoteTurnFixture {
public:
    explicit RemoteTurnFixture(const RemoteAgent& agent) : agent(agent)
    {
        account = {newIdentifier(), agent.name, agent.provider, QString(), false};
        thread.id = newIdentifier();
        thread.workDirectory = SshServer::home() + QStringLiteral("/it's-") + thread.id;
        host = {QStringLiteral("H1"), QStringLiteral("VPS"), SshServer::alias(), QString()};
        profile = SshServer::home() + QStringLiteral("/.zudev/profiles/") + account.id + u'/' + agent.name;
        history = {ChatMessage{QStringLiteral("M1"), thread.id, QStringLiteral("user"), QStringLiteral("Bonjour"), Date{}}};
    }
    ~RemoteTurnFixture()
    {
        remote(QStringLiteral("rm -rf .zudev/runs/") + thread.id + QStringLiteral(" .zudev/profiles/") + account.id +
               u' ' + shellQuoted(thread.workDirectory));
    }

    void prepare(const QList<QByteArray>& scenario)
    {
        ASSERT_NO_FATAL_FAILURE(SshServer::installAgent(agent.name));
        QByteArray lines;
        for (const QByteArray& line : scenario) lines += line + '\n';
        ASSERT_NO_FATAL_FAILURE(SshServer::writeFile(base() + QStringLiteral(".scenario"), lines));
        ASSERT_EQ(remote(QStringLiteral("mkdir -p ") + shellQuoted(thread.workDirectory)).status, 0);
    }
    std::unique_ptr<ChatRuntime> makeRuntime(RuntimeEmit emitEvent) const
    {
        return agent.make(thread, account, host, std::move(emitEvent));
    }
    // Lets a scenario past its {"fake": "wait", "file": name} step.
    void release(const QString& name) const { ASSERT_NO_FATAL_FAILURE(SshServer::writeFile(base() + u'.' + name, {})); }
    QJsonObject record() const
    {
        return QJsonDocument::fromJson(remote(QStringLiteral("cat ") + shellQuoted(base() + QStringLiteral(".record"))).output)
            .object();
    }
    QString base() const { return profile + u'/' + agent.name; }
    QString runFolder() const { return SshServer::home() + QStringLiteral("/.zudev/runs/") + thread.id + QStringLiteral("/M1"); }

    RemoteAgent agent;
    Account account;
    ChatThread thread;
    Host host;
    QString profile;
    QList<ChatMessage> history;
};

class RemoteAgentTurn : public SshTest {
protected:
    void TearDown() override
    {
        turn.reset();
        SshTest::TearDown();
    }
    std::optional<RemoteTurnFixture> turn;
};

QString bridgeCommand(const ChatThread& thread)
{
    return QStringLiteral("python3 \"$HOME/.zudev/runs/") + thread.id + QStringLiteral("/M1/bridge.py\"");
}

// A turn stopped while its scenario waits for "go" with `rows` rows shown, then, once its remote
// run has ended without us, taken up by a new runtime from the last offset it reported.
struct InterruptedTurn {
    TurnEvents first;
    TurnEvents second;
    qint64 offset = -1;
};

void stopThenReattach(const RemoteTurnFixture& chat, int rows, const std::optional<QString>& candidate,
                      InterruptedTurn& turn)
{
    auto runtime = chat.makeRuntime(turn.first.emitter());
    runtime->send(chat.history, {}, {}, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return offsetAfterLast<RuntimeEvents::Timeline>(turn.first.events) &&
                                       rowIDs(turn.first.events).size() == rows; },
                          60000));
    runtime->stop();
    turn.offset = lastOffset(turn.first.events);
    const qsizetype seen = turn.first.events.size();
    // The run goes on without us, to its end.
    ASSERT_NO_FATAL_FAILURE(chat.release("go"));
    ASSERT_TRUE(waitUntil([&] { return SshServer::exists(chat.runFolder() + "/exit.json"); }, 30000));
    settle(300);
    EXPECT_EQ(turn.first.events.size(), seen) << "stop() is silent";
    EXPECT_EQ(turn.first.completedCount(), 0);

    auto again = chat.makeRuntime(turn.second.emitter());
    dynamic_cast<RemoteReattachableRuntime&>(*again).reattach(chat.history, {}, {}, std::nullopt, turn.offset,
                                                              candidate, QStringLiteral("S-1"));
    ASSERT_TRUE(turn.second.waitForCompleted(60000));
    settle(300);
    EXPECT_EQ(turn.second.only<RuntimeEvents::RemoteOffset>().value(0),
              RuntimeEvent(RuntimeEvents::RemoteOffset{turn.offset}));
    EXPECT_EQ(turn.second.ending(), (QList<RuntimeEvent>{RuntimeEvents::FinalText{"Voilà."},
                                                          RuntimeEvents::Completed{true, std::nullopt}}));
}
} // namespace

class RemoteRavevRuntime : public RemoteAgentTurn {};

TEST_F(RemoteRavevRuntime, ATurnGetsItsArgumentsUnchangedAndNamespacesRowsByTheMessage)
{
    turn.emplace(ravev);
    RemoteTurnFixture& chat = *turn;
    chat.thread.model = QStringLiteral("gpt-'5");
    chat.thread.reasoningEffort = QStringLiteral("high");
    const QList<ChatAttachment> attachments{
        ChatAttachment{"A1", "M1", chat.thread.id, "it's.png", "/local/it's.png", "image/png", 1}};
    const AttachmentPaths paths{{"A1", SshServer::home() + "/.zudev/attachments/it's.png"}};
    const QByteArray meta = QJsonDocument(QJsonObject{{"type", "session_meta"},
                                                      {"payload", QJsonObject{{"id", "SUB"}, {"parent_thread_id", "S-1"},
                                                                              {"agent_nickname", "Ada"}}}})
                                .toJson(QJsonDocument::Compact);
    const QByteArray rollout =
        QJsonDocument(QJsonObject{{"fake", "rollout"},
                                  {"path", "sessions/" + QDate::currentDate().toString("yyyy/MM/dd") + "/rollout-s.jsonl"},
                                  {"text", QString::fromUtf8(meta + '\n')}})
            .toJson(QJsonDocument::Compact);
    ASSERT_NO_FATAL_FAILURE(chat.prepare(
        {ravev.sessionLine, R"({"type":"item.started","item":{"id":"i1","type":"command_execution","command":"ls"}})",
         rollout,
         R"({"type":"item.completed","item":{"id":"i1","type":"command_execution","command":"ls","exit_code":0}})",
         ravev.replyLine}));

    TurnEvents events;
    auto runtime = chat.makeRuntime(events.emitter());
    runtime->send(chat.history, attachments, paths, std::nullopt);
    ASSERT_EQ(events.events.value(0), RuntimeEvent(RuntimeEvents::Status{QStringLiteral("Ravev travaille sur VPS…")}));
    ASSERT_TRUE(events.waitForCompleted(60000));
    settle(300);

    const QJsonObject record = chat.record();
    EXPECT_EQ(record.value("argv").toVariant().toStringList(),
              ravevExecutionArguments(chat.thread, attachments, paths, std::nullopt));
    const QJsonObject environment = record.value("env").toObject();
    EXPECT_EQ(environment.value("RAVEV_HOME").toString(), chat.profile);
    EXPECT_EQ(environment.value("ZUDEV_SOURCE_THREAD_ID").toString(), chat.thread.id);
    EXPECT_EQ(environment.value("ZUDEV_SOURCE_MESSAGE_ID").toString(), "M1");
    EXPECT_EQ(record.value("input").toString(), promptFromZudevHistory(chat.history, attachments, paths, std::nullopt) +
                                                    conversationMethodsPrompt(bridgeCommand(chat.thread)))
        << "no media line on a remote machine";
    EXPECT_EQ(remote("cat " + shellQuoted(chat.runFolder() + "/bridge.py")).output,
              readResourceText(*conversationScriptURL()).toUtf8());

    EXPECT_EQ(rowIDs(events.events), (QStringList{"ravev:M1:i1 open", "ravev:M1:i1 done", "ravev:M1:i9 done"}));
    EXPECT_TRUE(events.events.contains(RuntimeEvent(RuntimeEvents::ProviderSession{"S-1"})));
    EXPECT_TRUE(events.events.contains(RuntimeEvent(
        RuntimeEvents::Subagent{SubagentUpdate{"SUB", "Ada", SubagentStatus::running, Provider::ravev}})))
        << "the sub-agent's rollout on the remote machine";
    EXPECT_EQ(events.ending(), (QList<RuntimeEvent>{RuntimeEvents::FinalText{"Voilà."},
                                                     RuntimeEvents::Completed{true, std::nullopt}}));
}

TEST_F(RemoteRavevRuntime, StopThenReattachContinuesFromTheOffsetWithTheSameRows)
{
    turn.emplace(ravev);
    RemoteTurnFixture& chat = *turn;
    ASSERT_NO_FATAL_FAILURE(chat.prepare(
        {ravev.sessionLine, R"({"type":"item.started","item":{"id":"i1","type":"command_execution","command":"make"}})",
         R"({"type":"item.completed","item":{"id":"i2","type":"agent_message","text":"Premier jet"}})",
         R"({"fake":"wait","file":"go"})",
         R"({"type":"item.completed","item":{"id":"i1","type":"command_execution","command":"make","exit_code":0}})",
         ravev.replyLine}));

    InterruptedTurn interrupted;
    ASSERT_NO_FATAL_FAILURE(stopThenReattach(chat, 2, QStringLiteral("Premier jet"), interrupted));
    EXPECT_EQ(rowIDs(interrupted.first.events), (QStringList{"ravev:M1:i1 open", "ravev:M1:i2 done"}));
    EXPECT_EQ(rowIDs(interrupted.second.events), (QStringList{"ravev:M1:i1 done", "ravev:M1:i9 done"}))
        << "the rest of the turn, nothing repeated, under the same ids";
}

class RemoteClaudeRuntime : public RemoteAgentTurn {};

TEST_F(RemoteClaudeRuntime, ATurnGetsItsArgumentsUnchangedAndNamespacesRowsByTheMessage)
{
    turn.emplace(claude);
    RemoteTurnFixture& chat = *turn;
    chat.thread.model = QStringLiteral("opus'4");
    chat.thread.reasoningEffort = QStringLiteral("high");
    const QString token = QStringLiteral("sk-ant-oat01-") + QString(100, u'b');
    ClaudeCredentialStore::file(chat.account).save(token.toUtf8());
    ensureRemoteClaudeAuthentication(chat.account, SshServer::alias());
    ASSERT_NO_FATAL_FAILURE(chat.prepare(
        {claude.sessionLine,
         R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"thinking"}}})",
         R"({"type":"stream_event","event":{"type":"content_block_stop","index":0}})",
         R"({"type":"assistant","message":{"content":[{"type":"text","text":"Je regarde."},{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"ls"}}]}})",
         R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"a"}]}})",
         claude.replyLine}));
    ASSERT_NO_FATAL_FAILURE(SshServer::writeFile(chat.thread.workDirectory + "/AGENTS.md", "Toujours tester.\n"));

    TurnEvents events;
    auto runtime = chat.makeRuntime(events.emitter());
    runtime->send(chat.history, {}, {}, std::nullopt);
    ASSERT_EQ(events.events.value(0), RuntimeEvent(RuntimeEvents::Status{QStringLiteral("Claude travaille sur VPS…")}));
    ASSERT_TRUE(events.waitForCompleted(60000));
    settle(300);

    const QJsonObject record = chat.record();
    EXPECT_EQ(record.value("argv").toVariant().toStringList(),
              (QStringList{"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                           "--permission-mode", "bypassPermissions", "--model", "opus'4", "--effort", "high"}));
    EXPECT_EQ(record.value("cwd").toString(), chat.thread.workDirectory);
    const QJsonObject environment = record.value("env").toObject();
    EXPECT_EQ(environment.value("CLAUDE_CONFIG_DIR").toString(), chat.profile);
    EXPECT_EQ(environment.value("CLAUDE_CODE_OAUTH_TOKEN").toString(), token) << "read from the uploaded token file";
    EXPECT_EQ(environment.value("ZUDEV_SOURCE_THREAD_ID").toString(), chat.thread.id);
    EXPECT_EQ(environment.value("ZUDEV_SOURCE_MESSAGE_ID").toString(), "M1");
    const QString input = record.value("input").toString();
    EXPECT_TRUE(input.startsWith("Instructions AGENTS.md du projet")) << "the project guidance read remotely";
    EXPECT_TRUE(input.contains("Toujours tester."));
    EXPECT_TRUE(input.endsWith(promptFromZudevHistory(chat.history, {}, {}, std::nullopt) +
                               conversationMethodsPrompt(bridgeCommand(chat.thread))))
        << "no media line on a remote machine";

    EXPECT_EQ(rowIDs(events.events), (QStringList{"claude:thinking:M1:0 open", "claude:thinking:M1:0 done",
                                                   "claude:message:M1:0 done", "claude:tool:toolu_1 open",
                                                   "claude:tool:toolu_1 done"}));
    EXPECT_TRUE(events.events.contains(RuntimeEvent(RuntimeEvents::ProviderSession{"S-1"})));
    EXPECT_EQ(events.ending(), (QList<RuntimeEvent>{RuntimeEvents::FinalText{"Voilà."},
                                                     RuntimeEvents::Completed{true, std::nullopt}}));
}

TEST_F(RemoteClaudeRuntime, StopThenReattachContinuesFromTheOffsetWithTheSameRows)
{
    turn.emplace(claude);
    RemoteTurnFixture& chat = *turn;
    ASSERT_NO_FATAL_FAILURE(chat.prepare(
        {claude.sessionLine,
         R"({"type":"assistant","message":{"id":"msg_1","content":[{"type":"text","text":"Je regarde."},{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"ls"}}]}})",
         R"({"fake":"wait","file":"go"})",
         R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"a"}]}})",
         R"({"type":"assistant","message":{"id":"msg_2","content":[{"type":"text","text":"Fini."}]}})",
         claude.replyLine}));

    InterruptedTurn interrupted;
    ASSERT_NO_FATAL_FAILURE(stopThenReattach(chat, 2, std::nullopt, interrupted));
    EXPECT_EQ(rowIDs(interrupted.first.events), (QStringList{"claude:message:msg_1:0 done", "claude:tool:toolu_1 open"}));
    EXPECT_EQ(rowIDs(interrupted.second.events), (QStringList{"claude:tool:toolu_1 done", "claude:message:msg_2:0 done"}))
        << "the rest of the turn, nothing repeated, under the same ids";
}

// The agent's framing of a streamed message, one "assistant" line per block, across a
// re-attachment while a tool runs: each row once, under the same ids.
TEST_F(RemoteClaudeRuntime, StopThenReattachWithOneAssistantLinePerBlock)
{
    turn.emplace(claude);
    RemoteTurnFixture& chat = *turn;
    ASSERT_NO_FATAL_FAILURE(chat.prepare(
        {claude.sessionLine,
         R"({"fake":"message","id":"msg_1","content":[{"type":"thinking","thinking":"Voyons."},{"type":"text","text":"Je regarde."},{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"ls"}}]})",
         R"({"fake":"wait","file":"go"})",
         R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"a"}]}})",
         R"({"fake":"message","id":"msg_2","content":[{"type":"text","text":"Voilà."}]})", claude.replyLine}));

    InterruptedTurn interrupted;
    ASSERT_NO_FATAL_FAILURE(stopThenReattach(chat, 5, std::nullopt, interrupted));
    EXPECT_EQ(rowIDs(interrupted.first.events),
              (QStringList{"claude:thinking:msg_1:0 open", "claude:thinking:msg_1:0 done", "claude:message:msg_1:1 done",
                           "claude:tool:toolu_1 open", "claude:tool:toolu_1 open"}));
    EXPECT_EQ(rowIDs(interrupted.second.events), (QStringList{"claude:tool:toolu_1 done"}))
        << "the reply is the answer, not a row";
}

// A remote line past the local cap: watching again would read it again, so the turn ends with
// the cap's text and the remote agent is stopped.
TEST_F(RemoteClaudeRuntime, ALineBeyondTheCapEndsTheTurnAndTheRemoteAgent)
{
    turn.emplace(claude);
    RemoteTurnFixture& chat = *turn;
    ASSERT_NO_FATAL_FAILURE(chat.prepare(
        {claude.sessionLine,
         R"({"fake":"flood","line_feed":true,"bytes":)" + QByteArray::number(LineProcess::maximumLineBytes) + "}",
         R"({"fake":"sleep","seconds":60})", claude.replyLine}));

    TurnEvents events;
    auto runtime = chat.makeRuntime(events.emitter());
    runtime->send(chat.history, {}, {}, std::nullopt);
    ASSERT_TRUE(events.waitForCompleted(120000));
    const auto* completed = std::get_if<RuntimeEvents::Completed>(&events.events.last());
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(completed->error.value_or("(none)").toStdString(), LineProcess::lineTooLongText().toStdString());
    EXPECT_TRUE(waitUntil([&] { return SshServer::exists(chat.runFolder() + "/exit.json"); }, 30000))
        << "the agent is stopped, not left running";
}

class RemoteAgentCancel : public RemoteAgentTurn, public testing::WithParamInterface<RemoteAgent> {};

TEST_P(RemoteAgentCancel, EndsTheRemoteAgentAndItsChildren)
{
    turn.emplace(GetParam());
    RemoteTurnFixture& chat = *turn;
    ASSERT_NO_FATAL_FAILURE(chat.prepare({R"({"fake":"child"})", chat.agent.sessionLine, R"({"fake":"wait","file":"go"})",
                                          chat.agent.replyLine}));
    TurnEvents events;
    auto runtime = chat.makeRuntime(events.emitter());
    runtime->send(chat.history, {}, {}, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return events.events.contains(RuntimeEvent(RuntimeEvents::ProviderSession{"S-1"})); },
                          60000));
    const qint64 agent = remote("cat " + shellQuoted(chat.runFolder() + "/pgid")).output.trimmed().toLongLong();
    const qint64 child = remote("cat " + shellQuoted(chat.base() + ".child")).output.trimmed().toLongLong();
    ASSERT_TRUE(processIsAlive(agent) && processIsAlive(child));

    runtime->cancel();
    EXPECT_EQ(events.ending(), (QList<RuntimeEvent>{RuntimeEvents::Completed{false, std::nullopt}})) << "at once";
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(agent) && !processIsAlive(child); }, 30000));
    EXPECT_TRUE(waitUntil([&] { return SshServer::exists(chat.runFolder() + "/exit.json"); }, 30000));
    settle(300);
    EXPECT_EQ(events.completedCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Remote, RemoteAgentCancel, testing::Values(ravev, claude),
                         [](const testing::TestParamInfo<RemoteAgent>& info) { return info.param.name.toStdString(); });

namespace {
// The contract suite on the test host: a quick reply, a reply after three seconds, and a host
// whose alias cannot be used.
class RemoteSubject final : public RuntimeContractSubject {
public:
    explicit RemoteSubject(const RemoteAgent& agent) : m_chat(agent) { SshServer::require(); }
    ~RemoteSubject() override { SshServer::closeMasterConnections(); }

    std::unique_ptr<ChatRuntime> makeRuntime(RuntimeEmit emitEvent) override
    {
        m_chat.prepare({m_chat.agent.replyLine});
        return m_chat.makeRuntime(std::move(emitEvent));
    }
    std::unique_ptr<ChatRuntime> makeLongRuntime(RuntimeEmit emitEvent) override
    {
        m_chat.prepare({R"({"fake":"sleep","seconds":3})", m_chat.agent.replyLine});
        return m_chat.makeRuntime(std::move(emitEvent));
    }
    std::unique_ptr<ChatRuntime> makeUnrunnableRuntime(RuntimeEmit emitEvent) override
    {
        Host host = m_chat.host;
        host.sshAlias = QStringLiteral("-oProxyCommand=x");
        return m_chat.agent.make(m_chat.thread, m_chat.account, host, std::move(emitEvent));
    }
    int longTurnMilliseconds() const override { return 3000; }
    void start(ChatRuntime& runtime) override { runtime.send(m_chat.history, {}, {}, std::nullopt); }

private:
    RemoteTurnFixture m_chat;
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Remote, RuntimeContract,
                         testing::Values(RuntimeContractCase{"ravev", [] { return std::make_unique<RemoteSubject>(ravev); }},
                                         RuntimeContractCase{"claude", [] { return std::make_unique<RemoteSubject>(claude); }}),
                         RuntimeContract::caseName);
