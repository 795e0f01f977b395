/*
 * Translates single JSON item events into what the interface shows: a timeline row, a short
 * activity line and sub-agent updates. The three mappings are independent, so one event can yield
 * a row without an activity line or the reverse, and an item type a mapping does not know yields
 * nothing. They share small readers that treat a missing or mistyped field as absent, which lets
 * malformed items degrade to generic wording instead of failing. Nothing is remembered between
 * calls: a started and a completed event are tied together only by the row id built from the
 * item's own id.
 */
#include "runtime/ravev/RavevEventMapping.h"

#include "platform/Graphemes.h"
#include "platform/Identifiers.h"
#include "platform/Numbers.h"
#include "runtime/PromptAssembly.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>
#include <algorithm>

namespace {
constexpr int detailLimit = 12000;
constexpr int activityLimit = 160;

// A missing key, a null and a number all give none, while an empty string is still returned;
// callers that need content must test for it themselves.
std::optional<QString> text(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// First of `keys` holding a non-empty text, bounded; none when no key qualifies or the result is empty.
std::optional<QString> detailText(const QJsonObject& item, std::initializer_list<const char*> keys)
{
    // The order of the keys is their precedence. With "aggregated_output" empty and "output" set
    // to "ok", the first is passed over and "ok" is returned.
    for (const char* key : keys) {
        const auto value = text(item, QString::fromLatin1(key));
        if (!value || value->isEmpty()) continue;
        const QString bounded = boundedActivityText(*value, detailLimit);
        return bounded.isEmpty() ? std::nullopt : std::optional<QString>(bounded);
    }
    return std::nullopt;
}

// JSON numbers arrive as doubles, so the value goes through wholeNumber() instead of a plain cast.
// A code written as text, such as "0", gives none.
std::optional<qint64> integer(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) return std::nullopt;
    return wholeNumber(value.toDouble());
}

// Entries that are no object or have no text path are skipped, and a missing "changes" reads as an
// empty array, so the result may be empty. Repeated paths are kept, which matters to callers that
// count them.
QStringList changePaths(const QJsonObject& item)
{
    QStringList paths;
    for (const QJsonValue& change : item.value(QStringLiteral("changes")).toArray()) {
        const QJsonValue path = change.toObject().value(QStringLiteral("path"));
        if (path.isString()) paths.append(path.toString());
    }
    return paths;
}

QString toolLabel(const QJsonObject& item)
{
    const QString tool = text(item, QStringLiteral("tool")).value_or(QStringLiteral("un outil"));
    // A missing server compares unequal to the name, so it falls through to the generic label.
    if (text(item, QStringLiteral("server")) == QStringLiteral("deskhand_server"))
        return QStringLiteral("Contrôle les fenêtres : ") + tool;
    return QStringLiteral("Utilise ") + tool;
}

// Builds blocks separated by a blank line, for example "$ ls", "Code de sortie : 0", then the
// output; the exit code and output are left out when absent, as they may be for a command that has
// just started.
QString commandDetail(const QJsonObject& item)
{
    QStringList parts;
    const auto command = detailText(item, {"command"});
    parts.append(command ? QStringLiteral("$ ") + *command : QStringLiteral("Commande"));
    if (const auto code = integer(item, QStringLiteral("exit_code")))
        parts.append(QStringLiteral("Code de sortie : ") + QString::number(*code));
    if (const auto output = detailText(item, {"aggregated_output", "output"})) parts.append(*output);
    // Bounded again after joining: a command and an output that each reach the limit would
    // together exceed it.
    return boundedActivityText(parts.join(QStringLiteral("\n\n")), detailLimit);
}

// Anything unrecognised, the empty text included, counts as running, so a new or missing status
// never marks a sub-agent as ended.
SubagentStatus subagentStatus(const QString& status)
{
    if (status == QLatin1String("completed") || status == QLatin1String("shutdown")) return SubagentStatus::completed;
    if (status == QLatin1String("errored") || status == QLatin1String("not_found") ||
        status == QLatin1String("interrupted"))
        return SubagentStatus::failed;
    return SubagentStatus::running;
}
} // namespace

QString timelineTitle(const QString& text)
{
    // Empty lines are dropped before the first is taken: "\n\nA\nB" gives "A". Text made only of
    // line breaks gives an empty title.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : characterPrefix(lines.first(), timelineTitleLimit);
}

std::optional<QString> timelineMessageDetail(const QString& boundedText)
{
    bool longer = false;
    // Only the flag matters here, the prefix itself is discarded. A single line that fits the
    // title needs no detail, because the title already shows all of it.
    characterPrefix(boundedText, timelineTitleLimit, &longer);
    if (longer || boundedText.contains(QLatin1Char('\n'))) return boundedText;
    return std::nullopt;
}

std::optional<ActivityTimelineEvent> ravevTimelineEvent(const QJsonObject& item, const QString& eventType,
                                                        const std::optional<QString>& itemNamespace)
{
    const bool completed = eventType == QLatin1String("item.completed");
    const bool started = eventType == QLatin1String("item.started");
    // "item.updated" stops here, so rows change only at the start and at the end of an item.
    if (!completed && !started) return std::nullopt;

    using Kind = ActivityTimelineEvent::Kind;
    ActivityTimelineEvent row;
    const auto itemID = text(item, QStringLiteral("id"));
    // Both events of one item give the same id: namespace "ab" and item "item_1" make
    // "ravev:ab:item_1" twice. An item without an id gets a fresh identifier per event, so its two
    // rows do not match.
    row.id = QStringLiteral("ravev:") + (itemNamespace ? *itemNamespace + QLatin1Char(':') : QString()) +
             itemID.value_or(newIdentifier());
    row.timestamp = Date::now();
    row.isComplete = completed;

    const QString type = text(item, QStringLiteral("type")).value_or(QString());
    if (type == QLatin1String("command_execution")) {
        row.kind = Kind::tool;
        row.title = completed ? QStringLiteral("Commande exécutée") : QStringLiteral("Exécute une commande");
        row.detail = commandDetail(item);
        row.symbolName = QStringLiteral("terminal");
        // Without an exit code `succeeded` keeps its initial value, so a command still running is
        // reported neither as a success nor as a failure.
        if (const auto code = integer(item, QStringLiteral("exit_code"))) row.succeeded = *code == 0;
    } else if (type == QLatin1String("file_change")) {
        row.kind = Kind::tool;
        row.title = QStringLiteral("Modifie des fichiers");
        const QStringList paths = changePaths(item);
        if (!paths.isEmpty()) {
            const QString joined = boundedActivityText(paths.join(QLatin1Char('\n')), detailLimit);
            if (!joined.isEmpty()) row.detail = joined;
        }
        row.symbolName = QStringLiteral("pencil");
    } else if (type == QLatin1String("reasoning")) {
        row.kind = Kind::reasoning;
        row.symbolName = QStringLiteral("sparkle");
        // The text is read only on completion; until then the row carries the fixed "Réfléchit"
        // title.
        const auto body = completed ? detailText(item, {"text"}) : std::nullopt;
        if (!completed) {
            row.title = QStringLiteral("Réfléchit");
        } else if (body) {
            row.title = timelineTitle(*body);
            row.detail = timelineMessageDetail(*body);
        } else {
            row.title = QStringLiteral("Réflexion terminée");
        }
    } else if (type == QLatin1String("agent_message")) {
        const auto body = completed ? detailText(item, {"text"}) : std::nullopt;
        // A message has no placeholder row: it appears once complete, and only if it has text.
        if (!body) return std::nullopt;
        row.kind = Kind::message;
        row.title = timelineTitle(*body);
        row.detail = timelineMessageDetail(*body);
        row.symbolName = QStringLiteral("text.bubble");
    } else if (type == QLatin1String("web_search")) {
        row.kind = Kind::tool;
        row.title = QStringLiteral("Recherche sur le Web");
        row.detail = detailText(item, {"query"});
        row.symbolName = QStringLiteral("magnifyingglass");
    } else if (type == QLatin1String("mcp_tool_call")) {
        row.kind = Kind::tool;
        // The tool name comes from the event and may be long or span lines, hence the same cut as
        // for an agent's text.
        row.title = timelineTitle(toolLabel(item));
        row.detail = detailText(item, {"result", "output"});
        row.symbolName = QStringLiteral("square.stack.3d.up");
    } else {
        // Collaboration items end here too; they are reported through ravevSubagentUpdates()
        // instead.
        return std::nullopt;
    }
    return row;
}

// Each branch names the one phase it reports: commands, searches and tool calls speak when they
// start, reasoning when it completes, and file changes at both moments. Agent messages give no
// line.
std::optional<QString> ravevActivity(const QJsonObject& item, const QString& eventType)
{
    const bool completed = eventType == QLatin1String("item.completed");
    const bool started = eventType == QLatin1String("item.started");
    const QString type = text(item, QStringLiteral("type")).value_or(QString());

    if (type == QLatin1String("command_execution") && started) {
        const QString command = text(item, QStringLiteral("command")).value_or(QStringLiteral("Commande"));
        // Trimmed before the cut, so leading blanks do not use up the 160 characters.
        return QStringLiteral("Exécute : ") + characterPrefix(command.trimmed(), activityLimit);
    }
    if (type == QLatin1String("file_change") && started) return QStringLiteral("Modifie des fichiers");
    if (type == QLatin1String("file_change") && completed) {
        const QStringList paths = changePaths(item);
        if (paths.isEmpty()) return std::nullopt;
        QStringList names;
        // At most three file names are listed and the rest counted: five paths give "Modifie :
        // a.cpp, b.cpp, c.cpp et 2 autre(s)".
        for (const QString& path : paths.mid(0, 3)) names.append(QFileInfo(path).fileName());
        QString line = QStringLiteral("Modifie : ") + names.join(QStringLiteral(", "));
        if (paths.size() > 3) line += QStringLiteral(" et %1 autre(s)").arg(paths.size() - 3);
        return line;
    }
    if (type == QLatin1String("reasoning") && completed) {
        const QString bounded = boundedActivityText(text(item, QStringLiteral("text")).value_or(QString()), 4096);
        if (bounded.isEmpty()) return std::nullopt;
        return QStringLiteral("Réflexion : ") + bounded;
    }
    if (type == QLatin1String("web_search") && started) {
        const QString query = text(item, QStringLiteral("query")).value_or(QString()).trimmed();
        if (query.isEmpty()) return QStringLiteral("Recherche sur le Web");
        return QStringLiteral("Recherche : ") + characterPrefix(query, activityLimit);
    }
    if (type == QLatin1String("mcp_tool_call") && started) return toolLabel(item);
    return std::nullopt;
}

// The event type is not tested, so started, updated and completed events all yield updates.
QList<SubagentUpdate> ravevSubagentUpdates(const QJsonObject& event)
{
    const QJsonValue itemValue = event.value(QStringLiteral("item"));
    if (!itemValue.isObject()) return {};
    const QJsonObject item = itemValue.toObject();
    if (text(item, QStringLiteral("type")) != QStringLiteral("collab_tool_call")) return {};

    QStringList ids;
    const QJsonValue receivers = item.value(QStringLiteral("receiver_thread_ids"));
    for (const QJsonValue& id : receivers.toArray())
        if (id.isString()) ids.append(id.toString());
    const QJsonObject states = item.value(QStringLiteral("agents_states")).toObject();
    // An agent may be named as a receiver, by its state, or both. Receivers b, a with states for
    // b, c end as a, b, c.
    ids.append(states.keys());
    // The sort must come before the removal of duplicates, since std::unique only drops equal
    // neighbours.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    // The prompt belongs to the item, so every agent it names gets the same label.
    const std::optional<QString> name = subagentLabel(text(item, QStringLiteral("prompt")));
    QList<SubagentUpdate> updates;
    for (const QString& id : ids) {
        // A receiver without a state entry reads as an empty status and is therefore reported as
        // running.
        const QJsonValue status = states.value(id).toObject().value(QStringLiteral("status"));
        updates.append(SubagentUpdate{id, name, subagentStatus(status.isString() ? status.toString() : QString()),
                                      Provider::ravev});
    }
    return updates;
}

std::optional<QString> subagentLabel(const std::optional<QString>& prompt)
{
    if (!prompt) return std::nullopt;
    const QStringList lines = prompt->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString firstLine = lines.isEmpty() ? QString() : lines.first().trimmed();
    if (firstLine.isEmpty()) return std::nullopt;
    // The cut comes after the trimming, so indentation does not count towards the 64 characters.
    return characterPrefix(firstLine, 64);
}
