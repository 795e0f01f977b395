// libFuzzer target for the Claude agent's stream-json lines mapped to runtime events.
//
// The input is the agent's output. Each line goes to the free functions (at most one sub-agent
// update per content item, named by one line of text; details within their bound), then all of
// them, in order, to a runtime that was never started, as its process callbacks would: its rows
// are the agent's, their details bounded.

#include "../src/runtime/claude/ClaudeRuntime.h"
#include "FuzzCheck.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
// The bound of a detail: 12,000 characters and an ellipsis, a character at most a few units.
bool bounded(const std::optional<QString>& detail)
{
    return !detail || detail->size() <= 12000 * 8 + 1;
}
} // namespace

namespace {
void checkLine(const QByteArray& bytes)
{
    const QJsonObject line = QJsonDocument::fromJson(bytes).object();
    QList<QJsonObject> items;
    for (const QJsonValue& item : line.value(QStringLiteral("message")).toObject().value(QStringLiteral("content")).toArray())
        items.append(item.toObject());
    const QList<SubagentUpdate> updates = claudeSubagentUpdates(line);
    FUZZ_CHECK(updates.size() <= std::max<qsizetype>(items.size(), 1));
    for (const SubagentUpdate& update : updates) {
        FUZZ_CHECK(update.provider == Provider::claude);
        FUZZ_CHECK(!update.name || (!update.name->isEmpty() && !update.name->contains(u'\n')));
    }

    items.append(line);
    for (const QJsonObject& item : items) {
        FUZZ_CHECK(bounded(claudeToolInputDetail(item.value(QStringLiteral("input")).toObject())));
        FUZZ_CHECK(bounded(claudeToolResultDetail(item)));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray output(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<RuntimeEvent> events;
    ClaudeRuntime runtime{ChatThread{}, Account{}, Host{}, [&events](const RuntimeEvent& event) { events.append(event); }};
    for (const QByteArray& line : output.split('\n')) {
        checkLine(line);
        runtime.handle(QString::fromUtf8(line));
    }
    for (const RuntimeEvent& event : events) {
        if (const auto* row = std::get_if<RuntimeEvents::Timeline>(&event)) {
            FUZZ_CHECK(row->event.id.startsWith(QStringLiteral("claude:")));
            FUZZ_CHECK(bounded(row->event.detail));
        }
    }
    return 0;
}
