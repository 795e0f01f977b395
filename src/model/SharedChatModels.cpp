/*
 * Compares cached chats and their messages, and turns them to and from JSON. Reading goes from the
 * chat down to each message through helpers that return nullopt on a value of the wrong type, and
 * one such nullopt refuses the whole chat, so no half-read chat comes out. Writing goes the same
 * way down and leaves out absent optionals, which the readers take back as absent. Equality runs
 * through sameText at both levels, so chats that differ only in Unicode composition compare equal.
 */
#include "model/SharedChatModels.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;

namespace {

// "é" as the single U+00E9 and as "e" followed by U+0301 differ in the first test but match once
// both are composed. The plain comparison comes first to spare two normalised copies when the
// strings are already identical.
bool sameText(const QString& a, const QString& b)
{
    if (a == b) return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Two absent texts are equal; an absent one and a present empty one are not.
bool sameOptionalText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value()) return false;
    return !a || sameText(*a, *b);
}

// A required string: present, not null, a string.
std::optional<QString> requiredText(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// Only a JSON number passes: a date written as a string is refused, not parsed.
std::optional<Date> requiredDate(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) return std::nullopt;
    return Date::fromReferenceSeconds(value.toDouble());
}

// Missing or null: absent (outer nullopt = unreadable).
std::optional<std::optional<QString>> optionalText(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    // The typed empty optional gives a present outer value that holds nothing, so a caller testing
    // the outer level accepts a missing key. A bare std::nullopt here would read as a failure
    // instead.
    if (value.isUndefined() || value.isNull()) return std::optional<QString>();
    if (!value.isString()) return std::nullopt;
    return std::optional<QString>(value.toString());
}

} // namespace

bool CloudSharedMessage::operator==(const CloudSharedMessage& other) const
{
    if (!sameText(id, other.id) || !sameText(role, other.role) || !sameText(text, other.text)
        || createdAt != other.createdAt || attachmentIDs.has_value() != other.attachmentIDs.has_value())
        return false;
    // Presence was found equal above, so testing this side is enough to know that neither has a
    // list.
    if (!attachmentIDs) return true;
    if (attachmentIDs->size() != other.attachmentIDs->size()) return false;
    // Order counts: the same ids in another order make a different message. The size check above
    // keeps at(i) in range on both lists.
    for (qsizetype i = 0; i < attachmentIDs->size(); ++i)
        if (!sameText(attachmentIDs->at(i), other.attachmentIDs->at(i))) return false;
    return true;
}

QJsonObject CloudSharedMessage::toJSON() const
{
    QJsonObject object{{"id"_L1, id}, {"role"_L1, role}, {"text"_L1, text},
                       {"createdAt"_L1, createdAt.referenceSeconds()}};
    if (attachmentIDs) object.insert("attachmentIDs"_L1, QJsonArray::fromStringList(*attachmentIDs));
    return object;
}

std::optional<CloudSharedMessage> CloudSharedMessage::fromJSON(const QJsonValue& value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = requiredText(object, "id"_L1);
    const auto role = requiredText(object, "role"_L1);
    const auto text = requiredText(object, "text"_L1);
    const auto createdAt = requiredDate(object, "createdAt"_L1);
    if (!id || !role || !text || !createdAt) return std::nullopt;
    CloudSharedMessage message{*id, *role, *text, *createdAt, std::nullopt};
    const QJsonValue list = object.value("attachmentIDs"_L1);
    // A null list stays absent, while [] becomes a present, empty list; operator== tells the two
    // apart. A single element that is not a string refuses the message rather than being skipped.
    if (!list.isUndefined() && !list.isNull()) {
        if (!list.isArray()) return std::nullopt;
        QStringList ids;
        for (const QJsonValue& element : list.toArray()) {
            if (!element.isString()) return std::nullopt;
            ids.append(element.toString());
        }
        message.attachmentIDs = ids;
    }
    return message;
}

// The lists of messages compare by size, then pairwise in order through
// CloudSharedMessage::operator==, so their texts get the same Unicode treatment.
bool CloudSharedChat::operator==(const CloudSharedChat& other) const
{
    return sameText(id, other.id) && sameOptionalText(localThreadID, other.localThreadID)
        && sameText(title, other.title) && sameText(provider, other.provider)
        && sameText(projectName, other.projectName) && sameText(hostName, other.hostName)
        && updatedAt == other.updatedAt && messages == other.messages;
}

QJsonObject CloudSharedChat::toJSON() const
{
    QJsonArray list;
    for (const CloudSharedMessage& message : messages) list.append(message.toJSON());
    QJsonObject object{{"id"_L1, id},
                       {"title"_L1, title},
                       {"provider"_L1, provider},
                       {"projectName"_L1, projectName},
                       {"hostName"_L1, hostName},
                       {"updatedAt"_L1, updatedAt.referenceSeconds()},
                       {"messages"_L1, list}};
    // Left out rather than written as null; optionalText reads either form back as absent.
    if (localThreadID) object.insert("localThreadID"_L1, *localThreadID);
    return object;
}

std::optional<CloudSharedChat> CloudSharedChat::fromJSON(const QJsonValue& value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = requiredText(object, "id"_L1);
    const auto localThreadID = optionalText(object, "localThreadID"_L1);
    const auto title = requiredText(object, "title"_L1);
    const auto provider = requiredText(object, "provider"_L1);
    const auto projectName = requiredText(object, "projectName"_L1);
    const auto hostName = requiredText(object, "hostName"_L1);
    const auto updatedAt = requiredDate(object, "updatedAt"_L1);
    const QJsonValue list = object.value("messages"_L1);
    // `!localThreadID` tests the outer optional: it is true for a number, say, but not for a
    // missing key. A missing "messages" is undefined, hence no array, and refuses the chat; an
    // empty array is accepted.
    if (!id || !localThreadID || !title || !provider || !projectName || !hostName || !updatedAt || !list.isArray())
        return std::nullopt;
    CloudSharedChat chat{*id, *localThreadID, *title, *provider, *projectName, *hostName, *updatedAt, {}};
    for (const QJsonValue& element : list.toArray()) {
        auto message = CloudSharedMessage::fromJSON(element);
        if (!message) return std::nullopt;
        chat.messages.append(std::move(*message));
    }
    return chat;
}
