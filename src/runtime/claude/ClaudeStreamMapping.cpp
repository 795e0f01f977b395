// The stream-json lines of the Claude agent as runtime events.
#include "runtime/claude/ClaudeRuntime.h"

#include "platform/Identifiers.h"
#include "runtime/PromptAssembly.h"
#include "runtime/ravev/RavevEventMapping.h"
#include "runtime/usage/AccountUsageService.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {
// Bounds tool inputs, tool results and message bodies alike. A finished tool row joins two texts
// that were each bounded alone, so handleToolResults applies the limit a second time.
constexpr int detailLimit = 12000;

// Absent and non-string values give nullopt, while an empty string counts as present. Callers that
// can't use an empty value test for it themselves.
std::optional<QString> text(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// An empty object counts as present; a missing key or another JSON type gives nullopt.
std::optional<QJsonObject> object(const QJsonObject& parent, const char* key)
{
    const QJsonValue value = parent.value(QLatin1String(key));
    if (!value.isObject()) return std::nullopt;
    return value.toObject();
}

// Entries that aren't objects are dropped before anything is counted, so the positions
// handleAssistantMessage derives are positions among objects. Content that is not an array, such
// as a plain string, gives an empty list.
QList<QJsonObject> contentItems(const QJsonObject& message)
{
    QList<QJsonObject> items;
    for (const QJsonValue& item : message.value(QLatin1String("content")).toArray())
        if (item.isObject()) items.append(item.toObject());
    return items;
}

// Events without a numeric index read as block 0. That is harmless for "message_start", whose
// handling never uses the index.
int blockIndex(const QJsonObject& event)
{
    const QJsonValue value = event.value(QLatin1String("index"));
    return value.isDouble() ? value.toInt() : 0;
}

// The fallback covers a missing name, so row titles can always be built by plain concatenation.
QString toolName(const QJsonObject& block)
{
    return text(block, "name").value_or(QStringLiteral("un outil"));
}
} // namespace

// The order of the keys decides when several are present: {"pattern": "foo", "path": "src"} shows
// "src", because "path" is tried before "pattern". Empty strings are passed over and the next key
// is tried. A command "ls" shows as "$ ls"; the other values are shown as they are.
std::optional<QString> claudeToolInputDetail(const QJsonObject& input)
{
    for (const char* key : {"command", "file_path", "path", "pattern", "query", "url"}) {
        const auto value = text(input, key);
        if (!value || value->isEmpty()) continue;
        const QString shown = qstrcmp(key, "command") == 0 ? QStringLiteral("$ ") + *value : *value;
        return boundedActivityText(shown, detailLimit);
    }
    return std::nullopt;
}

// A string is taken as it is. In an array, parts without a "text" string are skipped and the
// others joined by line breaks: texts "a" and "b" around an image part give "a\nb". An array with
// no text at all gives nullopt, so the row shows the tool's input alone.
std::optional<QString> claudeToolResultDetail(const QJsonObject& item)
{
    const QJsonValue content = item.value(QLatin1String("content"));
    if (content.isString()) return boundedActivityText(content.toString(), detailLimit);
    if (!content.isArray()) return std::nullopt;
    QStringList texts;
    for (const QJsonValue& part : content.toArray()) {
        const QJsonValue value = part.toObject().value(QLatin1String("text"));
        if (value.isString()) texts.append(value.toString());
    }
    if (texts.isEmpty()) return std::nullopt;
    return boundedActivityText(texts.join(QLatin1Char('\n')), detailLimit);
}

// Reads the line by itself and touches no runtime state. One tool call can be reported as running
// twice with the same id, first from its "content_block_start" and again from the "assistant"
// line, so ids may repeat in the updates.
QList<SubagentUpdate> claudeSubagentUpdates(const QJsonObject& line)
{
    QList<QJsonObject> items;
    const QString type = text(line, "type").value_or(QString());
    if (type == QLatin1String("stream_event")) {
        const QJsonObject event = object(line, "event").value_or(QJsonObject());
        if (text(event, "type") == QStringLiteral("content_block_start"))
            if (const auto block = object(event, "content_block")) items.append(*block);
    } else if (type == QLatin1String("assistant") || type == QLatin1String("user")) {
        items = contentItems(object(line, "message").value_or(QJsonObject()));
    }

    QList<SubagentUpdate> updates;
    for (const QJsonObject& item : items) {
        const QString itemType = text(item, "type").value_or(QString());
        if (itemType == QLatin1String("tool_use")) {
            const QString name = text(item, "name").value_or(QString());
            const auto id = text(item, "id");
            // Without an id the later result could not be tied to this call, so the item is
            // skipped.
            if ((name != QLatin1String("Agent") && name != QLatin1String("Task")) || !id) continue;
            const QJsonObject input = object(item, "input").value_or(QJsonObject());
            std::optional<QString> label;
            // The first key that yields a label wins: "description", then "subagent_type", then
            // "prompt". When none does, the update goes out with no label.
            for (const char* key : {"description", "subagent_type", "prompt"})
                if (!label) label = subagentLabel(text(input, key));
            updates.append(SubagentUpdate{*id, label, SubagentStatus::running, Provider::claude});
        } else if (itemType == QLatin1String("tool_result")) {
            // A result names its call by id and not by tool, so an update is made for ordinary
            // tools too. Its id may therefore belong to no sub-agent.
            const auto id = text(item, "tool_use_id");
            if (!id) continue;
            const bool failed = item.value(QLatin1String("is_error")).toBool(false);
            updates.append(SubagentUpdate{*id, std::nullopt, failed ? SubagentStatus::failed : SubagentStatus::completed,
                                          Provider::claude});
        }
    }
    return updates;
}

// A line that is not a JSON object, blank or cut short for instance, is dropped without an event.
void ClaudeRuntime::handle(const QString& line)
{
    if (m_stopped) return;
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
    if (document.isObject()) handle(document.object());
}

// Both overloads are entry points, so each checks m_stopped; after a stop, lines still arriving
// change nothing.
void ClaudeRuntime::handle(const QJsonObject& root)
{
    if (m_stopped) return;
    const auto type = text(root, "type");

    if (type == QStringLiteral("system") || type == QStringLiteral("result")) {
        const auto session = text(root, "session_id");
        if (session && !session->isEmpty()) m_emit(RuntimeEvents::ProviderSession{*session});
    }
    // Sub-agent and usage events are drawn from the whole line before the type is looked at, so a
    // usage line reaches its parser whatever its type, even with none.
    for (const SubagentUpdate& update : claudeSubagentUpdates(root)) m_emit(RuntimeEvents::Subagent{update});
    if (const auto bucket = AccountUsageService::parseClaudeRateLimitEvent(root))
        m_emit(RuntimeEvents::AccountUsage{*bucket});
    if (!type) return;

    if (*type == QLatin1String("stream_event")) {
        if (const auto event = object(root, "event")) handleStreamEvent(*event);
    } else if (*type == QLatin1String("assistant")) {
        if (const auto message = object(root, "message")) handleAssistantMessage(*message);
    } else if (*type == QLatin1String("user")) {
        if (const auto message = object(root, "message")) handleToolResults(*message);
    } else if (*type == QLatin1String("result")) {
        handleResult(root);
    }
}

// A block passes through three kinds of event that share an index: its start, its deltas and its
// stop. Deltas go out at once as live text, but the timeline message is queued at the stop, when
// the text is whole. It stays queued until something shows whether it was an intermediate message
// or the final answer.
void ClaudeRuntime::handleStreamEvent(const QJsonObject& event)
{
    const QString type = text(event, "type").value_or(QString());
    const int index = blockIndex(event);
    const std::optional<QJsonObject> block =
        type == QLatin1String("content_block_start") ? object(event, "content_block") : std::nullopt;
    const QString blockType = block ? text(*block, "type").value_or(QString()) : QString();

    if (type == QLatin1String("message_start")) {
        if (const auto message = object(event, "message")) {
            // A new message proves that the queued texts were not the final answer, so they go out
            // as rows. This has to happen before the per-block state is cleared, as block indexes
            // start again at 0 in the new message.
            flushPendingMessages(std::nullopt);
            m_streamMessageID = text(*message, "id").value_or(newIdentifier());
            m_streamMessageStarted = true;
            m_streamTextBlocks.clear();
            m_textBlocksWithoutStart.clear();
            m_emittedTextBlocks.clear();
            m_thinkingBlocks.clear();
        }
    }
    if (block) {
        if (blockType == QLatin1String("text")) {
            m_streamTextBlocks.insert(index, text(*block, "text").value_or(QString()));
            m_textBlocksWithoutStart.remove(index);
        } else if (blockType == QLatin1String("thinking")) {
            m_thinkingBlocks.insert(index);
            emitReasoningRow(index, false);
        } else if (blockType == QLatin1String("tool_use")) {
            if (const auto id = text(*block, "id")) {
                // Queued text was written before the tool call, so it is emitted first to keep the
                // timeline in order. The row has no detail yet; the "assistant" line sends it
                // again with the same id and the input.
                flushPendingMessages(std::nullopt);
                m_timelineToolNames.insert(*id, toolName(*block));
                emitToolRow(*id, QStringLiteral("Utilise ") + toolName(*block), std::nullopt, false, std::nullopt);
            }
        }
    }

    const QJsonObject delta = object(event, "delta").value_or(QJsonObject());
    const auto deltaType = text(delta, "type");
    const auto deltaText = text(delta, "text");
    if (deltaType == QStringLiteral("text_delta") && deltaText) {
        m_emit(RuntimeEvents::Delta{*deltaText});
        // This test must come before the append below, because operator[] creates the entry and
        // the block would then look as if its start had been seen.
        if (!m_streamTextBlocks.contains(index)) m_textBlocksWithoutStart.insert(index);
        m_streamTextBlocks[index] += *deltaText;
    } else if (deltaType == QStringLiteral("thinking_delta")) {
        m_emit(RuntimeEvents::Activity{QStringLiteral("Réfléchit")});
        // If the start of the thinking block was missed, its first delta opens the row. Later
        // deltas find the index in the set and send just the activity.
        const bool known = m_thinkingBlocks.contains(index);
        m_thinkingBlocks.insert(index);
        if (!known) emitReasoningRow(index, false);
    } else if (block && blockType == QLatin1String("tool_use")) {
        m_emit(RuntimeEvents::Activity{QStringLiteral("Utilise ") + toolName(*block)});
    }

    if (type == QLatin1String("content_block_stop")) {
        if (m_streamTextBlocks.contains(index)) {
            const QString blockText = m_streamTextBlocks.take(index);
            // A block whose start was missed holds only its tail. If " world" is all that arrived
            // of "Hello world", it is not queued here, and handleAssistantMessage queues the full
            // text instead. Recording queued blocks in m_emittedTextBlocks stops that method from
            // queuing them twice.
            if (!m_textBlocksWithoutStart.remove(index) && !blockText.trimmed().isEmpty()) {
                m_emittedTextBlocks.insert(index, blockText);
                m_pendingMessages.append({blockText, QStringLiteral("claude:message:") + m_streamMessageID + u':' + QString::number(index)});
            }
        }
        // remove reports whether the index was open, so a stop for a text or tool block closes no
        // reasoning row.
        if (m_thinkingBlocks.remove(index)) emitReasoningRow(index, true);
    }
}

// Fills in what the stream did not deliver: text blocks not yet queued, and the inputs of tool
// calls. Positions continue across lines of the same message. If one line brings a text and the
// next a tool call, the text has position 0 and the call position 1, matching their stream
// indexes. Items of other types, such as thinking, advance the count too.
void ClaudeRuntime::handleAssistantMessage(const QJsonObject& message)
{
    const QString id = text(message, "id").value_or(m_streamMessageID);
    const QList<QJsonObject> items = contentItems(message);
    const int first = m_assistantItemCounts.value(id);
    m_assistantItemCounts.insert(id, first + int(items.size()));
    // Only the streamed message's own blocks were queued from the stream; another message's
    // lines (a sub-agent's) share no index with them.
    const bool streamed = !m_streamMessageStarted || id == m_streamMessageID;
    // Whether the stream already queued this text item. Taken up from an offset inside the message,
    // the positions counted here miss the lines before it: the block is then known by its text.
    auto queuedFromStream = [&](int position, const QString& body) {
        if (!streamed) return false;
        if (m_emittedTextBlocks.contains(position)) return true;
        return !m_streamMessageStarted && std::ranges::find(m_emittedTextBlocks, body) != m_emittedTextBlocks.end();
    };
    for (int offset = 0; offset < items.size(); ++offset) {
        const QJsonObject& item = items[offset];
        const int position = first + offset;
        const QString type = text(item, "type").value_or(QString());
        if (type == QLatin1String("text")) {
            const auto body = text(item, "text");
            if (body && !queuedFromStream(position, *body))
                m_pendingMessages.append({*body, QStringLiteral("claude:message:") + id + u':' + QString::number(position)});
        } else if (type == QLatin1String("tool_use")) {
            const auto toolUseID = text(item, "id");
            if (!toolUseID) continue;
            // Same order as in the stream: the text that led to the call comes before its row.
            flushPendingMessages(std::nullopt);
            const QString name = toolName(item);
            m_timelineToolNames.insert(*toolUseID, name);
            const auto detail = claudeToolInputDetail(object(item, "input").value_or(QJsonObject()));
            // Kept until the result arrives, because the finished row shows the input again above
            // the output.
            if (detail) m_timelineToolInputs.insert(*toolUseID, *detail);
            emitToolRow(*toolUseID, QStringLiteral("Utilise ") + name, detail, false, std::nullopt);
        }
    }
}

// Closes the row opened under the same tool id. The stored name and input are taken out of their
// maps, so a second result for that id would fall back to "un outil" and show no input. With input
// "$ ls" and output "a.txt", the detail is "$ ls", a blank line, then "a.txt".
void ClaudeRuntime::handleToolResults(const QJsonObject& message)
{
    for (const QJsonObject& item : contentItems(message)) {
        const auto toolUseID = text(item, "tool_use_id");
        if (text(item, "type") != QStringLiteral("tool_result") || !toolUseID) continue;
        const QString name = m_timelineToolNames.contains(*toolUseID) ? m_timelineToolNames.take(*toolUseID)
                                                                      : QStringLiteral("un outil");
        QStringList parts;
        if (m_timelineToolInputs.contains(*toolUseID)) parts.append(m_timelineToolInputs.take(*toolUseID));
        if (const auto result = claudeToolResultDetail(item)) parts.append(*result);
        const QString joined = parts.join(QStringLiteral("\n\n"));
        const std::optional<QString> detail =
            joined.isEmpty() ? std::nullopt : std::optional<QString>(boundedActivityText(joined, detailLimit));
        const bool failed = item.value(QLatin1String("is_error")).toBool(false);
        emitToolRow(*toolUseID, (failed ? QStringLiteral("Échec de ") : QStringLiteral("Utilise ")) + name, detail,
                    true, !failed);
    }
}

// The result text is the final answer, so it goes to the flush, which leaves it out of the
// timeline rows. A line without a result string leaves m_finalResult empty, and then the whole
// queue is emitted. On an error the same text becomes m_errorText.
void ClaudeRuntime::handleResult(const QJsonObject& line)
{
    m_finalResult = text(line, "result");
    if (m_finalResult) m_emit(RuntimeEvents::FinalCandidate{*m_finalResult});
    flushPendingMessages(m_finalResult);
    if (line.value(QLatin1String("is_error")).toBool(false))
        m_errorText = m_finalResult.value_or(QStringLiteral("Erreur Claude."));
}

// Callers pass nullopt when the turn goes on, and the result text when it ends. The queue is
// emptied before any row is emitted, so a text can't go out twice even when the early return below
// is taken.
void ClaudeRuntime::flushPendingMessages(const std::optional<QString>& excludingFinal)
{
    const QList<PendingMessage> pending = std::exchange(m_pendingMessages, {});
    const std::optional<QString> final = excludingFinal ? std::optional<QString>(excludingFinal->trimmed()) : std::nullopt;
    // The final answer may span several blocks: "A" and "B" against a result "AB" are dropped
    // together. Otherwise blocks are compared one by one, so "Je regarde." and "Fini." with the
    // result "Fini." leave one row, "Je regarde.". Both sides are trimmed, so outer whitespace
    // does not matter.
    if (final) {
        QString joined;
        for (const PendingMessage& message : pending) joined += message.text;
        if (joined.trimmed() == *final) return;
    }
    for (const PendingMessage& message : pending) {
        if (final && message.text.trimmed() == *final) continue;
        emitClaudeMessage(message.text, message.id);
    }
}

// Title and detail both come from the bounded text. The row is complete from the start, as a
// message has no running state, and it reports neither success nor failure.
void ClaudeRuntime::emitClaudeMessage(const QString& body, const QString& id)
{
    const QString bounded = boundedActivityText(body, detailLimit);
    if (bounded.isEmpty()) return;
    m_emit(RuntimeEvents::Timeline{ActivityTimelineEvent{id, ActivityTimelineEvent::Kind::message,
                                                         timelineTitle(bounded), timelineMessageDetail(bounded),
                                                         QStringLiteral("text.bubble"), Date::now(), true,
                                                         std::nullopt}});
}

// The open and closed rows share an id made of message and block index, such as
// "claude:thinking:msg_1:0", so m_streamMessageID must not change between the two. The thinking
// text itself is not put in the row.
void ClaudeRuntime::emitReasoningRow(int index, bool closed)
{
    m_emit(RuntimeEvents::Timeline{ActivityTimelineEvent{
        QStringLiteral("claude:thinking:") + m_streamMessageID + u':' + QString::number(index), ActivityTimelineEvent::Kind::reasoning,
        closed ? QStringLiteral("Réflexion terminée") : QStringLiteral("Réfléchit"), std::nullopt,
        QStringLiteral("sparkle"), Date::now(), closed, std::nullopt}});
}

// One call can pass here three times with the same id: at the block's start, with its full input,
// and with its result. The first two leave success unset, since the outcome is not known before
// the result.
void ClaudeRuntime::emitToolRow(const QString& toolUseID, const QString& title, const std::optional<QString>& detail,
                                bool complete, std::optional<bool> succeeded)
{
    m_emit(RuntimeEvents::Timeline{ActivityTimelineEvent{QStringLiteral("claude:tool:") + toolUseID,
                                                         ActivityTimelineEvent::Kind::tool, timelineTitle(title), detail,
                                                         QStringLiteral("square.stack.3d.up"), Date::now(), complete,
                                                         succeeded}});
}
