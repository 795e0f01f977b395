#pragma once

#include "model/Models.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// A JSON number that is a whole 64-bit integer; nothing for a fraction, a text, a Boolean or null.
std::optional<qint64> jsonInteger(const QJsonValue& value);

// The JSON forms of the records kept in store columns. They are file formats shared with
// other builds of the application: keys are the field names, dates are seconds since
// 2001-01-01, absent optionals are left out, and decoding is strict (a required key that is
// missing, null or mistyped, an integer with a fraction or an unknown enumeration text fails
// the whole value with ZudevError::processFailed). Unknown keys are ignored.
namespace StoredJSON {

QJsonObject encode(const ImageGenerationRequest& request);
QJsonObject encode(const DraftAttachment& attachment);
QJsonObject encode(const ActivityTimelineEvent& event);
QJsonObject encode(const SubagentRecord& subagent);
QJsonObject encode(const TurnFileChange& file);
QJsonObject encode(const ProcessIdentity& process);
QJsonObject encode(const TurnCheckpoint& checkpoint);
QJsonObject encode(const TurnChanges& changes);

template <typename Record>
Record decode(const QJsonValue& value);
template <> ImageGenerationRequest decode<ImageGenerationRequest>(const QJsonValue& value);
template <> DraftAttachment decode<DraftAttachment>(const QJsonValue& value);
template <> ActivityTimelineEvent decode<ActivityTimelineEvent>(const QJsonValue& value);
template <> SubagentRecord decode<SubagentRecord>(const QJsonValue& value);
template <> TurnFileChange decode<TurnFileChange>(const QJsonValue& value);
template <> ProcessIdentity decode<ProcessIdentity>(const QJsonValue& value);
template <> TurnCheckpoint decode<TurnCheckpoint>(const QJsonValue& value);
template <> TurnChanges decode<TurnChanges>(const QJsonValue& value);

// Compact JSON text as stored in a column.
QString text(const QJsonValue& value);
// Parses stored text; text that is not JSON throws like a failed decoding.
QJsonValue parse(const QString& text);

template <typename Record>
QString encodeText(const Record& record)
{
    return text(encode(record));
}

template <typename Record>
Record decodeText(const QString& stored)
{
    return decode<Record>(parse(stored));
}

// A JSON array of records (the attachments of a queued message).
QString encodeListText(const QList<DraftAttachment>& attachments);
QList<DraftAttachment> decodeDraftAttachmentsText(const QString& stored);

} // namespace StoredJSON
