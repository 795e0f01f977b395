// libFuzzer target for the parts of the Claude agent's stream-json lines read without a runtime:
// the sub-agent updates of a line, and the details of a tool's input and of its result.
//
// The input is one output line of the agent. A line gives at most one update per content item,
// named by one line of text; details stay within their bound.

#include "../src/runtime/ClaudeRuntime.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "ClaudeStreamMappingFuzz: expectation failed: %s\n", #cond); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (false)

namespace {
// The bound of a detail: 12,000 characters and an ellipsis, a character at most a few units.
bool bounded(const std::optional<QString>& detail)
{
    return !detail || detail->size() <= 12000 * 8 + 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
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
    return 0;
}
