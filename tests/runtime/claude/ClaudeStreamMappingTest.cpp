#include "runtime/claude/ClaudeRuntime.h"
#include "runtime/usage/AccountUsageService.h"

#include "support/ManualClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
using Kind = ActivityTimelineEvent::Kind;
const Date now{1'800'000'000.0};

RuntimeEvent row(const QString& id, Kind kind, const QString& title, std::optional<QString> detail,
                 const QString& symbol, bool complete, std::optional<bool> succeeded = std::nullopt)
{
    return RuntimeEvents::Timeline{ActivityTimelineEvent{id, kind, title, detail, symbol, now, complete, succeeded}};
}
RuntimeEvent message(const QString& id, const QString& title, std::optional<QString> detail = std::nullopt)
{
    return row(id, Kind::message, title, detail, "text.bubble", true);
}
RuntimeEvent tool(const QString& id, const QString& title, std::optional<QString> detail, bool complete,
                  std::optional<bool> succeeded = std::nullopt)
{
    return row("claude:tool:" + id, Kind::tool, title, detail, "square.stack.3d.up", complete, succeeded);
}
RuntimeEvent subagent(const QString& id, std::optional<QString> name, SubagentStatus status)
{
    return RuntimeEvents::Subagent{SubagentUpdate{id, name, status, Provider::claude}};
}

// Feeds lines to a runtime that was never started, as its process callbacks would.
struct Stream {
    ManualClock clock;
    QList<RuntimeEvent> events;
    ClaudeRuntime runtime{ChatThread{}, Account{}, Host{}, [this](const RuntimeEvent& event) { events.append(event); }};

    QList<RuntimeEvent> feed(const QList<QByteArray>& lines)
    {
        events.clear();
        for (const QByteArray& line : lines) runtime.handle(QString::fromUtf8(line));
        return events;
    }
};
} // namespace

TEST(ClaudeStreamMapping, StreamedTurnWithThinkingToolsAndFinalReply)
{
    Stream stream;
    const QList<RuntimeEvent> events = stream.feed({
        R"({"type":"system","subtype":"init","session_id":"S-1"})",
        R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"msg1"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"thinking"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"h"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_stop","index":0}})",
        R"({"type":"stream_event","event":{"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Je regarde "}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"le dépôt."}}})",
        R"({"type":"stream_event","event":{"type":"content_block_stop","index":1}})",
        R"({"type":"stream_event","event":{"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"T1","name":"Bash"}}})",
        R"({"type":"assistant","message":{"id":"msg1","content":[{"type":"thinking"},{"type":"text","text":"Je regarde le dépôt."},{"type":"tool_use","id":"T1","name":"Bash","input":{"command":"ls"}}]}})",
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"T1","content":[{"type":"text","text":"a.txt"},{"type":"text","text":"b.txt"}]}]}})",
        R"({"type":"stream_event","event":{"type":"content_block_start","index":3,"content_block":{"type":"tool_use","id":"T2","name":"Read"}}})",
        R"({"type":"assistant","message":{"id":"msg2","content":[{"type":"tool_use","id":"T2","name":"Read","input":{"file_path":"/x/a.txt"}}]}})",
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"T2","is_error":true,"content":"introuvable"}]}})",
        R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"msg3"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Fini."}}})",
        R"({"type":"stream_event","event":{"type":"content_block_stop","index":0}})",
        R"({"type":"result","subtype":"success","is_error":false,"result":"Fini.","session_id":"S-1"})",
    });
    const QList<RuntimeEvent> expected{
        RuntimeEvents::ProviderSession{"S-1"},
        row("claude:thinking:msg1:0", Kind::reasoning, "Réfléchit", std::nullopt, "sparkle", false),
        RuntimeEvents::Activity{"Réfléchit"},
        row("claude:thinking:msg1:0", Kind::reasoning, "Réflexion terminée", std::nullopt, "sparkle", true),
        RuntimeEvents::Delta{"Je regarde "},
        RuntimeEvents::Delta{"le dépôt."},
        // The tool's start flushes the queued text first.
        message("claude:message:msg1:1", "Je regarde le dépôt."),
        tool("T1", "Utilise Bash", std::nullopt, false),
        RuntimeEvents::Activity{"Utilise Bash"},
        tool("T1", "Utilise Bash", "$ ls", false),
        subagent("T1", std::nullopt, SubagentStatus::completed),
        tool("T1", "Utilise Bash", "$ ls\n\na.txt\nb.txt", true, true),
        tool("T2", "Utilise Read", std::nullopt, false),
        RuntimeEvents::Activity{"Utilise Read"},
        tool("T2", "Utilise Read", "/x/a.txt", false),
        subagent("T2", std::nullopt, SubagentStatus::failed),
        tool("T2", "Échec de Read", "/x/a.txt\n\nintrouvable", true, false),
        RuntimeEvents::Delta{"Fini."},
        RuntimeEvents::ProviderSession{"S-1"},
        RuntimeEvents::FinalCandidate{"Fini."},
        // No message row for the final reply.
    };
    EXPECT_EQ(events, expected);
}

// The agent sends a message's complete blocks either in one "assistant" line or one line per
// block, the latter right after each block's stop or after the whole stream; every framing gives
// each block once, under its stream index.
TEST(ClaudeStreamMapping, EachBlockOnceWhateverTheFramingOfTheAssistantLines)
{
    const QByteArray start = R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"msg1"}}})";
    const QList<QByteArray> blockEvents[] = {
        {R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"thinking"}}})",
         R"({"type":"stream_event","event":{"type":"content_block_stop","index":0}})"},
        {R"({"type":"stream_event","event":{"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}}})",
         R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Je regarde."}}})",
         R"({"type":"stream_event","event":{"type":"content_block_stop","index":1}})"},
        {R"({"type":"stream_event","event":{"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"T1","name":"Bash"}}})",
         R"({"type":"stream_event","event":{"type":"content_block_stop","index":2}})"},
    };
    const QByteArray items[] = {R"({"type":"thinking","thinking":"h"})", R"({"type":"text","text":"Je regarde."})",
                                R"({"type":"tool_use","id":"T1","name":"Bash","input":{"command":"ls"}})"};
    auto assistant = [](const QByteArrayList& content) {
        return R"({"type":"assistant","message":{"id":"msg1","content":[)" + content.join(',') + "]}}";
    };
    const QList<QByteArray> ending{
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"T1","content":"a.txt"}]}})",
        R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"msg2"}}})",
        R"({"type":"assistant","message":{"id":"msg2","content":[{"type":"text","text":"Fini."}]}})",
        R"({"type":"result","result":"Fini."})"};

    QList<QByteArray> oneLine{start}, linePerBlockAfterStream{start}, linePerBlockAfterEachStop{start};
    for (int block = 0; block < 3; ++block) {
        oneLine += blockEvents[block];
        linePerBlockAfterStream += blockEvents[block];
        linePerBlockAfterEachStop += blockEvents[block];
        linePerBlockAfterEachStop.append(assistant({items[block]}));
    }
    oneLine.append(assistant({items[0], items[1], items[2]}));
    for (const QByteArray& item : items) linePerBlockAfterStream.append(assistant({item}));
    const struct {
        const char* name;
        QList<QByteArray> lines;
    } framings[] = {
        {"all blocks in one line", oneLine + ending},
        {"one line per block after the stream", linePerBlockAfterStream + ending},
        {"one line per block after each stop", linePerBlockAfterEachStop + ending},
    };
    for (const auto& framing : framings) {
        SCOPED_TRACE(framing.name);
        Stream stream;
        QStringList rows;
        for (const RuntimeEvent& event : stream.feed(framing.lines))
            if (const auto* row = std::get_if<RuntimeEvents::Timeline>(&event))
                if (rows.isEmpty() || rows.last() != row->event.id) rows.append(row->event.id);
        EXPECT_EQ(rows.join(u" | ").toStdString(), "claude:thinking:msg1:0 | claude:message:msg1:1 | claude:tool:T1");
    }

    // A turn taken up from an offset inside a message (a restarted application following a
    // remote run): the lines before it were seen by another runtime, which showed nothing of the
    // block yet. The block is shown once, whole.
    const QByteArray textLine = assistant({items[1]});
    const QByteArray toolStart = blockEvents[2][0];
    const struct {
        const char* name;
        QList<QByteArray> lines;
    } takenUp[] = {
        {"inside the text block",
         {R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"garde."}}})",
          blockEvents[1][2], textLine, toolStart}},
        {"after the thinking block's line", {blockEvents[1][0], blockEvents[1][1], blockEvents[1][2], textLine, toolStart}},
        {"after the text block's stop", {textLine, toolStart}},
    };
    for (const auto& c : takenUp) {
        SCOPED_TRACE(c.name);
        Stream stream;
        QStringList texts;
        for (const RuntimeEvent& event : stream.feed(c.lines))
            if (const auto* row = std::get_if<RuntimeEvents::Timeline>(&event))
                if (row->event.kind == Kind::message) texts.append(row->event.title);
        EXPECT_EQ(texts.join(u" | ").toStdString(), "Je regarde.");
    }

    // A sub-agent's message, between the streamed message's lines, keeps its own positions.
    Stream stream;
    const QList<RuntimeEvent> events = stream.feed(
        {start, blockEvents[1][0], blockEvents[1][1], blockEvents[1][2],
         R"({"type":"assistant","parent_tool_use_id":"A1","message":{"id":"sub1","content":[{"type":"tool_use","id":"T9","name":"Read"}]}})",
         R"({"type":"assistant","parent_tool_use_id":"A1","message":{"id":"sub1","content":[{"type":"text","text":"Lu."}]}})",
         R"({"type":"result","result":"Fini."})"});
    QStringList messages;
    for (const RuntimeEvent& event : events)
        if (const auto* row = std::get_if<RuntimeEvents::Timeline>(&event))
            if (row->event.kind == Kind::message) messages.append(row->event.id + u' ' + row->event.title);
    EXPECT_EQ(messages.join(u" | ").toStdString(), "claude:message:msg1:1 Je regarde. | claude:message:sub1:1 Lu.");
}

TEST(ClaudeStreamMapping, LinesThatAddNothingOrOnlyTheirOwnEvent)
{
    struct Case {
        const char* name;
        QList<QByteArray> lines;
        QList<RuntimeEvent> expected;
    };
    const QList<Case> cases{
        {"not JSON", {"Bonjour", "[1,2]", ""}, {}},
        {"empty session id", {R"({"type":"system","session_id":""})"}, {}},
        {"unknown type", {R"({"type":"other","message":{"content":[]}})"}, {}},
        {"thinking delta without start",
         {R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m"}}})",
          R"({"type":"stream_event","event":{"type":"content_block_delta","index":4,"delta":{"type":"thinking_delta"}}})",
          R"({"type":"stream_event","event":{"type":"content_block_delta","index":4,"delta":{"type":"thinking_delta"}}})"},
         {RuntimeEvents::Activity{"Réfléchit"},
          row("claude:thinking:m:4", Kind::reasoning, "Réfléchit", std::nullopt, "sparkle", false),
          RuntimeEvents::Activity{"Réfléchit"}}},
        {"stop without thinking", {R"({"type":"stream_event","event":{"type":"content_block_stop","index":2}})"}, {}},
        {"sub-agents",
         {R"({"type":"assistant","message":{"id":"m","content":[
              {"type":"tool_use","id":"A1","name":"Task","input":{"description":"","subagent_type":"explorateur"}},
              {"type":"tool_use","id":"A2","name":"Agent","input":{"prompt":"\nTrouve les tests\nensuite"}},
              {"type":"tool_use","id":"A3","name":"Taskish","input":{"description":"non"}}]}})"},
         {subagent("A1", "explorateur", SubagentStatus::running), subagent("A2", "Trouve les tests", SubagentStatus::running),
          tool("A1", "Utilise Task", std::nullopt, false), tool("A2", "Utilise Agent", std::nullopt, false),
          tool("A3", "Utilise Taskish", std::nullopt, false)}},
        {"tool result for an unknown tool",
         {R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"X","content":[]},{"type":"text","text":"x"}]}})"},
         {subagent("X", std::nullopt, SubagentStatus::completed), tool("X", "Utilise un outil", std::nullopt, true, true)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream;
        EXPECT_EQ(stream.feed(c.lines), c.expected);
    }
}

TEST(ClaudeStreamMapping, QueuedTextsAgainstTheFinalReply)
{
    const QString longText(13000, QLatin1Char('t'));
    struct Case {
        const char* name;
        QList<QByteArray> lines;
        QList<RuntimeEvent> expected;
    };
    const QList<Case> cases{
        {"joined texts are the reply",
         {R"({"type":"assistant","message":{"id":"m","content":[{"type":"text","text":"Un "},{"type":"text","text":"deux"}]}})",
          R"({"type":"result","result":" Un deux "})"},
         {RuntimeEvents::FinalCandidate{" Un deux "}}},
        {"one differing text",
         {R"({"type":"assistant","message":{"id":"m","content":[{"type":"text","text":"Avant"},{"type":"text","text":"Réponse"}]}})",
          R"({"type":"result","result":"Réponse"})"},
         {RuntimeEvents::FinalCandidate{"Réponse"}, message("claude:message:m:0", "Avant")}},
        {"long text",
         {QJsonDocument(QJsonObject{{"type", "assistant"},
                                    {"message", QJsonObject{{"id", "m"},
                                                            {"content", QJsonArray{QJsonObject{{"type", "text"},
                                                                                               {"text", longText}}}}}}})
              .toJson(QJsonDocument::Compact),
          R"({"type":"result","result":"autre"})"},
         {RuntimeEvents::FinalCandidate{"autre"},
          message("claude:message:m:0", longText.left(240), longText.left(12000) + "…")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream;
        EXPECT_EQ(stream.feed(c.lines), c.expected);
    }
}

TEST(ClaudeStreamMapping, RateLimitEventGivesUsage)
{
    Stream stream;
    const auto events = stream.feed(
        {R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed","resetsAt":1800003600,"rateLimitType":"five_hour","utilization":0.42}})"});
    const auto expected = AccountUsageService::parseClaudeRateLimitEvent(
        QJsonDocument::fromJson(
            R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed","resetsAt":1800003600,"rateLimitType":"five_hour","utilization":0.42}})")
            .object());
    ASSERT_TRUE(expected) << "the fixture must be a usage event";
    EXPECT_EQ(events, QList<RuntimeEvent>{RuntimeEvents::AccountUsage{*expected}});
}

TEST(ClaudeStreamMapping, ToolDetails)
{
    EXPECT_EQ(claudeToolInputDetail(QJsonObject{{"command", ""}, {"path", " /p "}}), "/p");
    EXPECT_EQ(claudeToolInputDetail(QJsonObject{{"url", "u"}, {"pattern", "*.h"}}), "*.h");
    EXPECT_EQ(claudeToolInputDetail(QJsonObject{{"other", "x"}}), std::nullopt);
    EXPECT_EQ(claudeToolResultDetail(QJsonObject{{"content", 3}}), std::nullopt);
    EXPECT_EQ(claudeToolResultDetail(QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "image"}}}}}), std::nullopt);
}
