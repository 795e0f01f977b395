/*
 * Turns the application's records into JSON for storage and back. On the way out, encode builds an
 * object field by field, nesting other records and lists, and text makes it compact. On the way
 * in, parse gives a JSON value and decode wraps it in a Reader, which passes each field to a
 * converter that answers nullopt for a wrong type. A missing required field or a mistyped one ends
 * in fail, which throws, so a caller gets a whole record or an exception. The keys in an encode
 * and its decode are the stored format and must stay in step.
 */
#include "model/ModelsJSON.h"

#include "platform/Numbers.h"
#include "model/ZudevError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

// Text is not converted: "5" in quotes gives nullopt. The 64-bit case is tested first because a
// double is exact only up to 2^53: 9007199254740993 read as a double would come back as
// 9007199254740992.
std::optional<qint64> jsonInteger(const QJsonValue& value)
{
    if (!value.isDouble()) return std::nullopt;
    // Qt keeps numbers written without fraction or exponent as exact 64-bit integers.
    if (value.toVariant().typeId() == QMetaType::LongLong) return value.toInteger();
    // Otherwise accept a double only when it is a whole number within range, as other builds do.
    return wholeNumber(value.toDouble());
}

namespace StoredJSON {
namespace {

// Never returns, so code after a failed check may use the value without testing it again. The key
// only names the culprit in the message.
[[noreturn]] void fail(const QString& key)
{
    throw ZudevError::processFailed(
        QStringLiteral("Données enregistrées illisibles : valeur « %1 » absente ou invalide.").arg(key));
}

// Paired with asDate, which reads the same scale back. SQLValue binds a date as secondsSince1970
// instead, so don't treat the number in the JSON and the one in a column as interchangeable.
QJsonValue dateValue(Date date)
{
    return QJsonValue(date.referenceSeconds());
}

// Keeps the order of the records. An empty list becomes an empty array, not a missing key, so a
// required list can still be read back.
template <typename Record>
QJsonArray encodeList(const QList<Record>& records)
{
    QJsonArray array;
    for (const Record& record : records) array.append(encode(record));
    return array;
}

// These overloads let putOptional choose the JSON form from the type inside the optional. One
// added for another standard, Qt or global type must stand above putOptional, because the template
// finds it only among the names declared before it.
QJsonValue jsonValue(const QString& text) { return text; }
QJsonValue jsonValue(qint64 integer) { return integer; }
QJsonValue jsonValue(bool flag) { return flag; }
QJsonValue jsonValue(Date date) { return dateValue(date); }
QJsonValue jsonValue(const QStringList& texts) { return QJsonArray::fromStringList(texts); }
QJsonValue jsonValue(const ImageGenerationRequest& request) { return encode(request); }
QJsonValue jsonValue(const ProcessIdentity& process) { return encode(process); }
template <typename Record>
QJsonValue jsonValue(const QList<Record>& records)
{
    return encodeList(records);
}

// Absent optionals are left out rather than written as null.
template <typename Value>
void putOptional(QJsonObject& object, const QString& key, const std::optional<Value>& value)
{
    // Only absence is skipped: an empty text, false or 0 is still written. Reader::optional turns
    // the missing key back into nullopt, so the difference survives a round trip.
    if (value) object.insert(key, jsonValue(*value));
}

// The value types a reader can take out of an object, each checked strictly.
std::optional<QString> asText(const QJsonValue& value)
{
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<bool> asBoolean(const QJsonValue& value)
{
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

std::optional<qint64> asInteger(const QJsonValue& value)
{
    return jsonInteger(value);
}

// Fractions of a second are accepted, since isDouble is true for any JSON number.
std::optional<Date> asDate(const QJsonValue& value)
{
    if (!value.isDouble()) return std::nullopt;
    return Date::fromReferenceSeconds(value.toDouble());
}

// One element that is not text refuses the whole list instead of being dropped, so a list is never
// silently shortened. An empty array is valid and gives an empty list, not nullopt.
std::optional<QStringList> asTexts(const QJsonValue& value)
{
    if (!value.isArray()) return std::nullopt;
    QStringList texts;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString()) return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

// Reads the fields of one JSON object. A converter passed to it takes a QJsonValue and returns an
// optional, where nullopt means the value is not acceptable; the Reader turns that answer into an
// exception naming the key. The record's name serves only when the value is not an object at all.
class Reader {
public:
    Reader(const QJsonValue& value, const char* record) : m_record(QLatin1String(record))
    {
        if (!value.isObject()) fail(m_record);
        m_object = value.toObject();
    }

    // A required value: present, not null and of the right type.
    template <typename Convert>
    auto required(const char* key, Convert convert) const
    {
        // A missing key comes out as an undefined value, which is neither text, number, boolean,
        // array nor object. The converters refuse it as they refuse null, so this one check covers
        // missing, null and mistyped.
        const auto converted = convert(m_object.value(QLatin1String(key)));
        if (!converted) fail(QLatin1String(key));
        return *converted;
    }

    // An optional value: missing or null gives nullopt, a mistyped one fails.
    template <typename Convert>
    auto optional(const char* key, Convert convert) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        // Takes the converter's own return type, already an optional, so that the three returns
        // agree and the result starts out empty.
        decltype(convert(value)) converted;
        // Must come before the conversion, which would refuse undefined and null as mistyped. Null
        // is accepted here although putOptional never writes it.
        if (value.isUndefined() || value.isNull()) return converted;
        converted = convert(value);
        // For "succeeded", a missing key or null gives nullopt, true gives true, and the text
        // "yes" throws. Returning nullopt for the last would hide damaged data, and the next save
        // of the record would drop the key.
        if (!converted) fail(QLatin1String(key));
        return converted;
    }

private:
    QString m_record;
    QJsonObject m_object;
};

// Never gives nullopt: decode throws by itself, so a damaged nested record is reported under its
// own name or that of its inner field, not under the key that holds it.
template <typename Record>
std::optional<Record> asRecord(const QJsonValue& value)
{
    return decode<Record>(value);
}

// Fails in two ways: a value that is not an array gives nullopt, and the caller reports the list's
// key, while a bad element throws from inside decode. Either way no element is skipped.
template <typename Record>
std::optional<QList<Record>> asList(const QJsonValue& value)
{
    if (!value.isArray()) return std::nullopt;
    QList<Record> records;
    for (const QJsonValue& element : value.toArray()) records.append(decode<Record>(element));
    return records;
}

// A name fromRawText does not know gives nullopt, which the Reader turns into a failure. Changing
// the raw text of an enumerator therefore makes records already stored with the old name
// unreadable.
template <typename Enumeration>
std::optional<Enumeration> asEnumeration(const QJsonValue& value)
{
    if (!value.isString()) return std::nullopt;
    return fromRawText<Enumeration>(value.toString());
}

} // namespace

// A JSON document holds an array or an object at its top. Any other value would come out as an
// empty object, so pass only those two.
QString text(const QJsonValue& value)
{
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

// Checks the syntax only. Whether the result should be an object or an array is left to the
// caller, through Reader or asList.
QJsonValue parse(const QString& stored)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8(), &error);
    // No field is known yet, so the message names the format itself.
    if (error.error != QJsonParseError::NoError) fail(QStringLiteral("JSON"));
    if (document.isArray()) return document.array();
    return document.object();
}

QJsonObject encode(const ImageGenerationRequest& request)
{
    QJsonObject object{{QStringLiteral("modelID"), request.modelID}};
    putOptional(object, QStringLiteral("aspectRatio"), request.aspectRatio);
    return object;
}

template <>
ImageGenerationRequest decode<ImageGenerationRequest>(const QJsonValue& value)
{
    const Reader reader(value, "ImageGenerationRequest");
    // The braces fill the members in the order the struct declares them and are evaluated left to
    // right, so the first bad field is the one reported.
    return {reader.required("modelID", asText), reader.optional("aspectRatio", asText)};
}

QJsonObject encode(const DraftAttachment& attachment)
{
    return {{QStringLiteral("id"), attachment.id},
            {QStringLiteral("name"), attachment.name},
            {QStringLiteral("localPath"), attachment.localPath},
            {QStringLiteral("mimeType"), attachment.mimeType},
            {QStringLiteral("byteCount"), attachment.byteCount}};
}

template <>
DraftAttachment decode<DraftAttachment>(const QJsonValue& value)
{
    const Reader reader(value, "DraftAttachment");
    // The first four values are all texts: two of them swapped would still compile and put, say,
    // the path in the name. Keep this order in step with the struct.
    return {reader.required("id", asText), reader.required("name", asText), reader.required("localPath", asText),
            reader.required("mimeType", asText), reader.required("byteCount", asInteger)};
}

// saveTurnCheckpointEvent decodes the stored row and compares it with the new event to skip
// unchanged ones. A compared field left out here would differ after the round trip and could make
// unchanged events be written again.
QJsonObject encode(const ActivityTimelineEvent& event)
{
    QJsonObject object{{QStringLiteral("id"), event.id},
                       {QStringLiteral("kind"), rawText(event.kind)},
                       {QStringLiteral("title"), event.title},
                       {QStringLiteral("timestamp"), dateValue(event.timestamp)},
                       {QStringLiteral("isComplete"), event.isComplete}};
    putOptional(object, QStringLiteral("detail"), event.detail);
    putOptional(object, QStringLiteral("symbolName"), event.symbolName);
    putOptional(object, QStringLiteral("succeeded"), event.succeeded);
    return object;
}

template <>
ActivityTimelineEvent decode<ActivityTimelineEvent>(const QJsonValue& value)
{
    const Reader reader(value, "ActivityTimelineEvent");
    ActivityTimelineEvent event;
    event.id = reader.required("id", asText);
    event.kind = reader.required("kind", asEnumeration<ActivityTimelineEvent::Kind>);
    event.title = reader.required("title", asText);
    event.detail = reader.optional("detail", asText);
    event.symbolName = reader.optional("symbolName", asText);
    event.timestamp = reader.required("timestamp", asDate);
    event.isComplete = reader.required("isComplete", asBoolean);
    // Three states: nullopt when no outcome is recorded, otherwise true or false.
    event.succeeded = reader.optional("succeeded", asBoolean);
    return event;
}

QJsonObject encode(const SubagentRecord& subagent)
{
    return {{QStringLiteral("id"), subagent.id},
            {QStringLiteral("name"), subagent.name},
            {QStringLiteral("status"), rawText(subagent.status)},
            {QStringLiteral("provider"), rawText(subagent.provider)},
            {QStringLiteral("updatedAt"), dateValue(subagent.updatedAt)}};
}

template <>
SubagentRecord decode<SubagentRecord>(const QJsonValue& value)
{
    const Reader reader(value, "SubagentRecord");
    // Both enumerations are checked by name, so a subagent with an unknown status or provider
    // makes the record that contains it unreadable too.
    return {reader.required("id", asText), reader.required("name", asText),
            reader.required("status", asEnumeration<SubagentStatus>),
            reader.required("provider", asEnumeration<Provider>), reader.required("updatedAt", asDate)};
}

// The status is free text here, unlike that of a subagent, so decode accepts any string. A missing
// count stays distinct from a count of 0.
QJsonObject encode(const TurnFileChange& file)
{
    QJsonObject object{{QStringLiteral("path"), file.path}, {QStringLiteral("status"), file.status}};
    putOptional(object, QStringLiteral("additions"), file.additions);
    putOptional(object, QStringLiteral("deletions"), file.deletions);
    return object;
}

template <>
TurnFileChange decode<TurnFileChange>(const QJsonValue& value)
{
    const Reader reader(value, "TurnFileChange");
    return {reader.required("path", asText), reader.required("status", asText),
            reader.optional("additions", asInteger), reader.optional("deletions", asInteger)};
}

QJsonObject encode(const ProcessIdentity& process)
{
    // QJsonValue has no unsigned 64-bit form, so the ticks travel as a signed integer. They must
    // stay at or below 9223372036854775807, or they turn negative and decode refuses them.
    return QJsonObject{{QStringLiteral("pid"), process.pid}, {QStringLiteral("startTicks"), qint64(process.startTicks)}};
}

template <>
ProcessIdentity decode<ProcessIdentity>(const QJsonValue& value)
{
    const Reader reader(value, "ProcessIdentity");
    // Refuses negative numbers before the cast to quint64, where -1 would become
    // 18446744073709551615. Zero passes.
    const auto positive = [](const QJsonValue& field) -> std::optional<qint64> {
        const std::optional<qint64> number = asInteger(field);
        if (!number || *number < 0) return std::nullopt;
        return number;
    };
    return ProcessIdentity{reader.required("pid", positive), quint64(reader.required("startTicks", positive))};
}

// saveCheckpointRows passes a copy whose text and timeline are cleared. Both keys are still
// written, as an empty text and an empty array, because decode requires them.
QJsonObject encode(const TurnCheckpoint& checkpoint)
{
    QJsonObject object{{QStringLiteral("messageID"), checkpoint.messageID},
                       {QStringLiteral("threadID"), checkpoint.threadID},
                       {QStringLiteral("startedAt"), dateValue(checkpoint.startedAt)},
                       {QStringLiteral("updatedAt"), dateValue(checkpoint.updatedAt)},
                       {QStringLiteral("text"), checkpoint.text},
                       {QStringLiteral("status"), checkpoint.status},
                       {QStringLiteral("activities"), QJsonArray::fromStringList(checkpoint.activities)},
                       {QStringLiteral("timelineEvents"), encodeList(checkpoint.timelineEvents)},
                       {QStringLiteral("subagents"), encodeList(checkpoint.subagents)},
                       {QStringLiteral("recoveryAttempts"), checkpoint.recoveryAttempts},
                       {QStringLiteral("isScheduledGoal"), checkpoint.isScheduledGoal}};
    putOptional(object, QStringLiteral("providerSessionID"), checkpoint.providerSessionID);
    putOptional(object, QStringLiteral("remoteOffset"), checkpoint.remoteOffset);
    putOptional(object, QStringLiteral("baselineGitTree"), checkpoint.baselineGitTree);
    putOptional(object, QStringLiteral("providerFinalCandidate"), checkpoint.providerFinalCandidate);
    putOptional(object, QStringLiteral("providerCompletedAt"), checkpoint.providerCompletedAt);
    putOptional(object, QStringLiteral("providerSucceeded"), checkpoint.providerSucceeded);
    putOptional(object, QStringLiteral("providerError"), checkpoint.providerError);
    putOptional(object, QStringLiteral("finalResponseReceived"), checkpoint.finalResponseReceived);
    putOptional(object, QStringLiteral("imageRequest"), checkpoint.imageRequest);
    putOptional(object, QStringLiteral("agentProcess"), checkpoint.agentProcess);
    return object;
}

// For a checkpoint from the database this is only the first step: hydrateCheckpoint then replaces
// the timeline with the event rows, and the text too when chunks exist. Members are assigned by
// name, so the order of the lines only decides which bad field is reported first.
template <>
TurnCheckpoint decode<TurnCheckpoint>(const QJsonValue& value)
{
    const Reader reader(value, "TurnCheckpoint");
    TurnCheckpoint checkpoint;
    checkpoint.messageID = reader.required("messageID", asText);
    checkpoint.threadID = reader.required("threadID", asText);
    checkpoint.providerSessionID = reader.optional("providerSessionID", asText);
    checkpoint.remoteOffset = reader.optional("remoteOffset", asInteger);
    checkpoint.baselineGitTree = reader.optional("baselineGitTree", asText);
    checkpoint.providerFinalCandidate = reader.optional("providerFinalCandidate", asText);
    checkpoint.startedAt = reader.required("startedAt", asDate);
    checkpoint.updatedAt = reader.required("updatedAt", asDate);
    checkpoint.text = reader.required("text", asText);
    checkpoint.status = reader.required("status", asText);
    // The three lists are required, so an empty one must be present as an empty array; a missing
    // key throws.
    checkpoint.activities = reader.required("activities", asTexts);
    checkpoint.timelineEvents = reader.required("timelineEvents", asList<ActivityTimelineEvent>);
    checkpoint.subagents = reader.required("subagents", asList<SubagentRecord>);
    checkpoint.recoveryAttempts = reader.required("recoveryAttempts", asInteger);
    checkpoint.providerCompletedAt = reader.optional("providerCompletedAt", asDate);
    checkpoint.providerSucceeded = reader.optional("providerSucceeded", asBoolean);
    checkpoint.providerError = reader.optional("providerError", asText);
    checkpoint.finalResponseReceived = reader.optional("finalResponseReceived", asBoolean);
    checkpoint.isScheduledGoal = reader.required("isScheduledGoal", asBoolean);
    checkpoint.imageRequest = reader.optional("imageRequest", asRecord<ImageGenerationRequest>);
    // Stores written before agents were recorded have none: nothing to end.
    checkpoint.agentProcess = reader.optional("agentProcess", asRecord<ProcessIdentity>);
    return checkpoint;
}

QJsonObject encode(const TurnChanges& changes)
{
    QJsonObject object{{QStringLiteral("messageID"), changes.messageID},
                       {QStringLiteral("threadID"), changes.threadID},
                       {QStringLiteral("files"), encodeList(changes.files)},
                       {QStringLiteral("capturedAt"), dateValue(changes.capturedAt)}};
    putOptional(object, QStringLiteral("beforeTree"), changes.beforeTree);
    putOptional(object, QStringLiteral("afterTree"), changes.afterTree);
    putOptional(object, QStringLiteral("error"), changes.error);
    // Unlike the files, these three lists are optional: nullopt leaves the key out, while an empty
    // list is written as an empty array, so "not recorded" and "none" stay apart.
    putOptional(object, QStringLiteral("activities"), changes.activities);
    putOptional(object, QStringLiteral("timelineEvents"), changes.timelineEvents);
    putOptional(object, QStringLiteral("subagents"), changes.subagents);
    putOptional(object, QStringLiteral("executionDurationSeconds"), changes.executionDurationSeconds);
    putOptional(object, QStringLiteral("intermediateEventCount"), changes.intermediateEventCount);
    putOptional(object, QStringLiteral("intermediateMessageCount"), changes.intermediateMessageCount);
    putOptional(object, QStringLiteral("intermediateActionCount"), changes.intermediateActionCount);
    putOptional(object, QStringLiteral("imageRequest"), changes.imageRequest);
    return object;
}

// Only the two identifiers, the files and the capture date are required. Database::turnChanges
// uses the decoded messageID as its hash key, so that field must match the row's message_id
// column.
template <>
TurnChanges decode<TurnChanges>(const QJsonValue& value)
{
    const Reader reader(value, "TurnChanges");
    TurnChanges changes;
    changes.messageID = reader.required("messageID", asText);
    changes.threadID = reader.required("threadID", asText);
    changes.files = reader.required("files", asList<TurnFileChange>);
    changes.capturedAt = reader.required("capturedAt", asDate);
    changes.beforeTree = reader.optional("beforeTree", asText);
    changes.afterTree = reader.optional("afterTree", asText);
    changes.error = reader.optional("error", asText);
    changes.activities = reader.optional("activities", asTexts);
    changes.timelineEvents = reader.optional("timelineEvents", asList<ActivityTimelineEvent>);
    changes.subagents = reader.optional("subagents", asList<SubagentRecord>);
    changes.executionDurationSeconds = reader.optional("executionDurationSeconds", asInteger);
    changes.intermediateEventCount = reader.optional("intermediateEventCount", asInteger);
    changes.intermediateMessageCount = reader.optional("intermediateMessageCount", asInteger);
    changes.intermediateActionCount = reader.optional("intermediateActionCount", asInteger);
    changes.imageRequest = reader.optional("imageRequest", asRecord<ImageGenerationRequest>);
    return changes;
}

// Puts an array at the top level instead of an object; no attachments gives "[]", which
// decodeDraftAttachmentsText reads back as an empty list.
QString encodeListText(const QList<DraftAttachment>& attachments)
{
    return text(encodeList(attachments));
}

QList<DraftAttachment> decodeDraftAttachmentsText(const QString& stored)
{
    const auto attachments = asList<DraftAttachment>(parse(stored));
    // Reached with nullopt when the text is valid JSON but holds an object. Broken JSON has
    // already thrown in parse, and a bad attachment in its own decode.
    if (!attachments) fail(QStringLiteral("attachments"));
    return *attachments;
}

} // namespace StoredJSON
