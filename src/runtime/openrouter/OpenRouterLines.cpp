/*
 * Translates one JSON object from the agent script into a runtime event or an error text. The
 * "type" field selects the branch, and the fields that branch needs are checked for type before
 * use; a line that fails the check yields an empty result instead of an error. Messages and tool
 * calls become timeline entries, with ids built from the line's own id and long text cut. No state
 * is kept between lines.
 */
#include "runtime/openrouter/OpenRouterLines.h"

#include "platform/Graphemes.h"
#include "platform/Identifiers.h"
#include "runtime/ravev/RavevEventMapping.h"

namespace {
// The ellipsis comes on top of the limit: 12001 characters become 12000 and "…", while exactly
// 12000 stay untouched.
QString cutDetail(const QString& text)
{
    bool truncated = false;
    const QString prefix = characterPrefix(text, openRouterDetailLimit, &truncated);
    return truncated ? prefix + QStringLiteral("…") : text;
}

struct ToolLook {
    QString symbol;
    QString running;
    QString complete;
};

// Gives the symbol and the two titles of a tool, while running and once done. A name not listed
// here gets the same text for both: "grep" shows "Utilise grep" throughout.
ToolLook toolLook(const QString& name)
{
    if (name == u"shell_command")
        return {QStringLiteral("terminal"), QStringLiteral("Exécute une commande"), QStringLiteral("Commande exécutée")};
    if (name == u"read_file")
        return {QStringLiteral("book"), QStringLiteral("Lit un fichier"), QStringLiteral("Lecture terminée")};
    if (name == u"list_conversations")
        return {QStringLiteral("magnifyingglass"), QStringLiteral("Recherche des chats Zudev"),
                QStringLiteral("Recherche des chats Zudev")};
    if (name == u"call_conversation" || name == u"ping_conversation")
        return {QStringLiteral("person.2"), QStringLiteral("Appelle un autre chat"), QStringLiteral("Contact avec un autre chat")};
    if (name == u"conversation_call_status")
        return {QStringLiteral("person.2"), QStringLiteral("Suit un appel entre chats"),
                QStringLiteral("Suit un appel entre chats")};
    const QString uses = QStringLiteral("Utilise ") + name;
    return {QStringLiteral("square.stack.3d.up"), uses, uses};
}

// A start line and its completion that carry the same id get the same event id,
// "openrouter:tool:7" for "7", so the two can be matched. Without a textual id, a number included,
// a fresh one is made and that link is lost.
QString lineID(const QJsonObject& object)
{
    const QJsonValue id = object.value(QLatin1String("id"));
    return id.isString() ? id.toString() : newIdentifier();
}
} // namespace

OpenRouterLine readOpenRouterLine(const QJsonObject& object)
{
    const QJsonValue typeValue = object.value(QLatin1String("type"));
    if (!typeValue.isString()) return {};
    const QString type = typeValue.toString();
    const QJsonValue text = object.value(QLatin1String("text"));

    // Status and delta accept an empty text, unlike message and final below. Without a textual one
    // they fall through to the empty result at the end.
    if (type == u"status") {
        if (text.isString()) return {RuntimeEvents::Status{text.toString()}, std::nullopt};
    } else if (type == u"delta") {
        if (text.isString()) return {RuntimeEvents::Delta{text.toString()}, std::nullopt};
    } else if (type == u"message") {
        if (!text.isString() || text.toString().isEmpty()) return {};
        const QString body = text.toString();
        ActivityTimelineEvent event;
        // The prefix keeps a message and a tool call with the same line id apart.
        event.id = QStringLiteral("openrouter:message:") + lineID(object);
        event.kind = ActivityTimelineEvent::Kind::message;
        event.title = timelineTitle(body);
        event.detail = cutDetail(body);
        event.symbolName = QStringLiteral("text.bubble");
        event.timestamp = Date::now();
        event.isComplete = true;
        return {RuntimeEvents::Timeline{event}, std::nullopt};
    } else if (type == u"tool_started" || type == u"tool_completed") {
        const QJsonValue nameValue = object.value(QLatin1String("name"));
        // A missing name still gives an entry, titled "Utilise outil".
        const QString name = nameValue.isString() ? nameValue.toString() : QStringLiteral("outil");
        const bool complete = type == u"tool_completed";
        const ToolLook look = toolLook(name);
        ActivityTimelineEvent event;
        event.id = QStringLiteral("openrouter:tool:") + lineID(object);
        event.kind = ActivityTimelineEvent::Kind::tool;
        // A tool's name is the script's text: it is cut and kept to one line as every title is.
        event.title = timelineTitle(complete ? look.complete : look.running);
        const QJsonValue detail = object.value(QLatin1String("detail"));
        if (detail.isString()) event.detail = cutDetail(detail.toString());
        event.symbolName = look.symbol;
        event.timestamp = Date::now();
        event.isComplete = complete;
        const QJsonValue succeeded = object.value(QLatin1String("succeeded"));
        // Left at the event's default unless the script gives a real boolean, so an unstated
        // outcome is not turned into a success or a failure here.
        if (succeeded.isBool()) event.succeeded = succeeded.toBool();
        return {RuntimeEvents::Timeline{event}, std::nullopt};
    } else if (type == u"final_candidate" || type == u"final") {
        if (!text.isString() || text.toString().isEmpty()) return {};
        return {RuntimeEvents::FinalCandidate{text.toString()}, std::nullopt};
    } else if (type == u"error") {
        const QJsonValue message = object.value(QLatin1String("message"));
        // An error line yields a text even when its message is missing, so the failure is not
        // lost.
        return {std::nullopt, message.isString() ? message.toString() : QStringLiteral("OpenRouter a échoué.")};
    }
    return {};
}
