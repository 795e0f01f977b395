/*
 * Converts between chat values and the JSON exchanged with the sync server. Going out, a message
 * becomes an upload event whose size can be measured, and a thread becomes a snapshot with an
 * empty message list. Coming in, a chat document becomes a shared chat, and the reader for its
 * messages also serves the message events of the chat log. No state is kept between calls. A chat
 * without its identifying fields is refused whole, while an unreadable message, date or state
 * field is skipped or given a default.
 */
#include "cloud/sync/CloudSyncCoordinator.h"

#include "cloud/api/CloudAPIError.h"
#include "cloud/api/CloudWireFields.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {
// The instant a missing or unreadable "updatedAt" stands for: 1 January of year 1, UTC.
constexpr double distantPastSince1970 = -62135596800.0;
} // namespace

QString CloudSyncCoordinator::writtenDate(Date date)
{
    return CloudWire::dateText(date);
}

std::optional<Date> CloudSyncCoordinator::readDate(const QString& text)
{
    // The whole-second form, optionally with a fraction before the zone.
    static const QRegularExpression form(u"^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})$"_s);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    // Only the whole seconds and the zone go to the parser; the fraction is added afterwards.
    // "2024-05-01T10:00:00.25Z" is parsed as "2024-05-01T10:00:00Z" and then gains 0.25 s.
    const std::optional<Date> whole = CloudWire::parseDate(QString(match.captured(1) + match.captured(3)));
    if (!whole) return std::nullopt;
    const QString fraction = match.captured(2);
    // The captured fraction keeps its dot, so the leading zero turns ".25" into "0.25".
    return fraction.isEmpty() ? whole : whole->addingSeconds((u'0' + fraction).toDouble());
}

CloudChatUploadEvent CloudSyncCoordinator::uploadEvent(const ChatMessage& message,
                                                       const QList<ChatAttachment>& attachments)
{
    // The list may hold attachments of other messages, so they are filtered by message id. With no
    // match the payload still carries an empty array, which message() reads back as an empty list,
    // not as an absent one.
    CloudJSON::Array ids;
    for (const ChatAttachment& attachment : attachments)
        if (attachment.messageID == message.id) ids.append(CloudJSON::string(attachment.id));
    const CloudJSON payload = CloudJSON::object({{u"id"_s, CloudJSON::string(message.id)},
                                                 {u"role"_s, CloudJSON::string(message.role)},
                                                 {u"text"_s, CloudJSON::string(message.text)},
                                                 {u"createdAt"_s, CloudJSON::string(writtenDate(message.createdAt))},
                                                 {u"attachmentIDs"_s, CloudJSON::array(ids)}});
    return CloudChatUploadEvent{message.id, u"message"_s, payload};
}

CloudJSON CloudSyncCoordinator::snapshot(const ChatThread& thread, const QString& hostName, const QString& projectName)
{
    // These are the keys sharedChat() looks for inside "state".
    return CloudJSON::object({{u"localThreadID"_s, CloudJSON::string(thread.id)},
                              {u"projectName"_s, CloudJSON::string(projectName)},
                              {u"hostName"_s, CloudJSON::string(hostName)},
                              {u"messages"_s, CloudJSON::array({})}});
}

QString CloudSyncCoordinator::projectName(const QString& workDirectory)
{
    // Cleaning drops a trailing slash, which would otherwise leave an empty file name:
    // "/home/a/app/" gives "app".
    return QFileInfo(QDir::cleanPath(workDirectory)).fileName();
}

qint64 CloudSyncCoordinator::eventSize(const CloudChatUploadEvent& event)
{
    // The measure the server's limits were set with escapes "/" inside strings; a "/" can only
    // stand inside a string in JSON, so each one found adds its backslash.
    const QByteArray compact = QJsonDocument(event.toJSON()).toJson(QJsonDocument::Compact);
    // {"a":"b/c"} takes 11 bytes in compact form and counts as 12. The size is in UTF-8 bytes, not
    // characters.
    return compact.size() + compact.count('/');
}

// All four text fields must be present as strings and the date readable; otherwise the result is
// empty and callers skip the entry.
std::optional<CloudSharedMessage> CloudSyncCoordinator::message(const CloudJSON::Object& payload)
{
    const auto text = [&](const QString& key) -> std::optional<QString> {
        const auto found = payload.constFind(key);
        if (found == payload.constEnd() || found->kind() != CloudJSON::Kind::string) return std::nullopt;
        return found->stringValue();
    };
    const auto id = text(u"id"_s), role = text(u"role"_s), body = text(u"text"_s), created = text(u"createdAt"_s);
    if (!id || !role || !body || !created) return std::nullopt;
    const std::optional<Date> createdAt = readDate(*created);
    if (!createdAt) return std::nullopt;
    CloudSharedMessage message{*id, *role, *body, *createdAt, std::nullopt};
    const auto list = payload.constFind(u"attachmentIDs"_s);
    // Without an array here attachmentIDs stays unset. Inside an array, elements that are not
    // strings are dropped one by one.
    if (list != payload.constEnd() && list->kind() == CloudJSON::Kind::array) {
        QStringList ids;
        for (const CloudJSON& element : list->arrayValue())
            if (element.kind() == CloudJSON::Kind::string) ids.append(element.stringValue());
        message.attachmentIDs = ids;
    }
    return message;
}

CloudSharedChat CloudSyncCoordinator::sharedChat(const CloudChatDocument& document)
{
    if (document.chat.kind() != CloudJSON::Kind::object) throw CloudAPIError::invalidResponse();
    const CloudJSON::Object chat = document.chat.objectValue();
    const auto text = [](const CloudJSON::Object& object, const QString& key) -> std::optional<QString> {
        const auto found = object.constFind(key);
        if (found == object.constEnd() || found->kind() != CloudJSON::Kind::string) return std::nullopt;
        return found->stringValue();
    };
    const auto id = text(chat, u"id"_s), title = text(chat, u"title"_s), provider = text(chat, u"provider"_s);
    if (!id || !title || !provider) throw CloudAPIError::invalidResponse();

    // A missing or unreadable "updatedAt" does not reject the chat; it keeps this earliest date.
    CloudSharedChat shared{*id, std::nullopt, *title, *provider, QString(), QString(),
                           Date::fromSecondsSince1970(distantPastSince1970), {}};
    if (const auto updated = text(chat, u"updatedAt"_s))
        if (const auto date = readDate(*updated)) shared.updatedAt = *date;
    const auto stateValue = chat.constFind(u"state"_s);
    // An empty object takes the place of a missing or mistyped state, so the lookups below find
    // nothing and the chat comes out with empty names and no messages.
    const CloudJSON::Object state = stateValue != chat.constEnd() && stateValue->kind() == CloudJSON::Kind::object
                                        ? stateValue->objectValue()
                                        : CloudJSON::Object();
    shared.localThreadID = text(state, u"localThreadID"_s);
    shared.projectName = text(state, u"projectName"_s).value_or(QString());
    shared.hostName = text(state, u"hostName"_s).value_or(QString());
    const auto messages = state.constFind(u"messages"_s);
    if (messages != state.constEnd() && messages->kind() == CloudJSON::Kind::array) {
        for (const CloudJSON& element : messages->arrayValue()) {
            if (element.kind() != CloudJSON::Kind::object) continue;
            // One unreadable message costs only itself. Repeated ids are kept here; refreshChat()
            // later keys messages by id, where the last one wins.
            if (auto read = message(element.objectValue())) shared.messages.append(std::move(*read));
        }
    }
    return shared;
}
