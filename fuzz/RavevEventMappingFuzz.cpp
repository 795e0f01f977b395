// libFuzzer target for the Ravev agent's item events mapped to timeline rows, activity lines and
// sub-agent updates.
//
// The input is one output line of the agent, handled as its runtime does: an "item.*" event's
// item goes to every mapping. Rows carry the agent's namespace and item id; sub-agents come out
// sorted without repeats, each a receiver or a state the item named.

#include "../src/runtime/ravev/RavevEventMapping.h"
#include "FuzzCheck.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    const QJsonObject event = QJsonDocument::fromJson(line).object();

    const QList<SubagentUpdate> updates = ravevSubagentUpdates(event);
    const QJsonObject item = event.value(QStringLiteral("item")).toObject();
    const QJsonObject states = item.value(QStringLiteral("agents_states")).toObject();
    const QJsonArray receivers = item.value(QStringLiteral("receiver_thread_ids")).toArray();
    for (qsizetype i = 0; i < updates.size(); ++i) {
        const QString& id = updates.at(i).id;
        FUZZ_CHECK(i == 0 || updates.at(i - 1).id < id);
        FUZZ_CHECK(states.contains(id) || receivers.contains(QJsonValue(id)));
    }

    const QString type = event.value(QStringLiteral("type")).toString();
    for (const auto& itemNamespace : {std::optional<QString>(), std::optional<QString>(QStringLiteral("NS"))}) {
        if (const auto row = ravevTimelineEvent(item, type, itemNamespace)) {
            FUZZ_CHECK(row->id.startsWith(itemNamespace ? QStringLiteral("ravev:NS:") : QStringLiteral("ravev:")));
            const QJsonValue id = item.value(QStringLiteral("id"));
            if (id.isString()) FUZZ_CHECK(row->id.endsWith(id.toString()));
        }
    }
    ravevActivity(item, type);
    if (const auto label = subagentLabel(item.value(QStringLiteral("prompt")).toString())) {
        FUZZ_CHECK(!label->isEmpty());
        FUZZ_CHECK(!label->contains(u'\n'));
    }
    return 0;
}
