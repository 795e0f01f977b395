/*
 * Maps the chat sharing records to and from their JSON objects. Each fromJSON() pulls named fields
 * from a CloudWire reader and fills its struct by position; each toJSON() gives the same keys to a
 * writer. Records nest by handing an element's fromJSON() to the reader, while chat contents and
 * events stay as raw CloudJSON. A key therefore has to be changed in both directions at once.
 */
#include "cloud/api/CloudChatWireTypes.h"

using namespace Qt::Literals::StringLiterals;
using CloudWire::ObjectReader;
using CloudWire::ObjectWriter;

CloudSyncEvent CloudSyncEvent::fromJSON(const ObjectReader& reader)
{
    // The braces fill the members in declaration order. The first four are all strings, so
    // reordering them here or in the struct alone would swap values without a compile error.
    return {reader.text("cursor"_L1), reader.text("kind"_L1), reader.text("resourceId"_L1),
            reader.text("operation"_L1), reader.date("createdAt"_L1)};
}

QJsonObject CloudSyncEvent::toJSON() const
{
    // QJsonObject keeps its members sorted by key, so the order of these calls does not affect the
    // JSON text.
    return ObjectWriter()
        .text("cursor"_L1, cursor)
        .text("kind"_L1, kind)
        .text("resourceId"_L1, resourceId)
        .text("operation"_L1, operation)
        .date("createdAt"_L1, createdAt)
        .result();
}

CloudSyncFeed CloudSyncFeed::fromJSON(const ObjectReader& reader)
{
    // The reader applies CloudSyncEvent::fromJSON to the list's elements, so the entries follow
    // the same field rules as a lone event.
    return {reader.list("events"_L1, &CloudSyncEvent::fromJSON), reader.text("nextCursor"_L1)};
}

QJsonObject CloudSyncFeed::toJSON() const
{
    return ObjectWriter().list("events"_L1, events).text("nextCursor"_L1, nextCursor).result();
}

CloudChatDocument CloudChatDocument::fromJSON(const ObjectReader& reader)
{
    // The chat is kept as uninterpreted JSON, so members this client does not know survive a trip
    // through fromJSON() and toJSON().
    return {reader.json("chat"_L1), reader.integer("version"_L1)};
}

QJsonObject CloudChatDocument::toJSON() const
{
    return ObjectWriter().json("chat"_L1, chat).integer("version"_L1, version).result();
}

CloudChatEventFeed CloudChatEventFeed::fromJSON(const ObjectReader& reader)
{
    // Unlike CloudSyncFeed, the entries are not decoded into a struct; whoever uses the feed has
    // to interpret each event.
    return {reader.jsonList("events"_L1), reader.text("nextCursor"_L1)};
}

QJsonObject CloudChatEventFeed::toJSON() const
{
    return ObjectWriter().jsonList("events"_L1, events).text("nextCursor"_L1, nextCursor).result();
}

CloudChatUploadEvent CloudChatUploadEvent::fromJSON(const ObjectReader& reader)
{
    // The payload stays raw JSON because its form is not fixed here; only the two texts beside it
    // are read as typed fields.
    return {reader.text("clientEventId"_L1), reader.text("type"_L1), reader.json("payload"_L1)};
}

QJsonObject CloudChatUploadEvent::toJSON() const
{
    return ObjectWriter()
        .text("clientEventId"_L1, clientEventId)
        .text("type"_L1, type)
        .json("payload"_L1, payload)
        .result();
}

CloudPostedEvent CloudPostedEvent::fromJSON(const ObjectReader& reader)
{
    // Holds a single event under "event", where CloudPostedBatch holds a list under "events"; the
    // two replies are not interchangeable.
    return {reader.json("event"_L1), reader.integer("version"_L1)};
}

QJsonObject CloudPostedEvent::toJSON() const
{
    return ObjectWriter().json("event"_L1, event).integer("version"_L1, version).result();
}

CloudPostedBatch CloudPostedBatch::fromJSON(const ObjectReader& reader)
{
    // "duplicate" is read as an optional, which keeps a reply without the flag distinct from one
    // that says false.
    return {reader.jsonList("events"_L1), reader.integer("version"_L1), reader.optionalBoolean("duplicate"_L1)};
}

QJsonObject CloudPostedBatch::toJSON() const
{
    return ObjectWriter()
        .jsonList("events"_L1, events)
        .integer("version"_L1, version)
        .boolean("duplicate"_L1, duplicate)
        .result();
}

CloudAttachmentMetadata CloudAttachmentMetadata::fromJSON(const ObjectReader& reader)
{
    // Six values by position, four of them strings; keep them in step with the struct's
    // declaration.
    return {reader.text("id"_L1),        reader.text("name"_L1),   reader.text("mimeType"_L1),
            reader.integer("byteCount"_L1), reader.text("sha256"_L1), reader.date("createdAt"_L1)};
}

QJsonObject CloudAttachmentMetadata::toJSON() const
{
    return ObjectWriter()
        .text("id"_L1, id)
        .text("name"_L1, name)
        .text("mimeType"_L1, mimeType)
        .integer("byteCount"_L1, byteCount)
        .text("sha256"_L1, sha256)
        .date("createdAt"_L1, createdAt)
        .result();
}

CloudAttachmentList CloudAttachmentList::fromJSON(const ObjectReader& reader)
{
    // There is no toJSON() for this wrapper or the next, since they are only received.
    return {reader.list("attachments"_L1, &CloudAttachmentMetadata::fromJSON)};
}

CloudAttachmentUploadResponse CloudAttachmentUploadResponse::fromJSON(const ObjectReader& reader)
{
    // The metadata sits one level down, under "attachment", and is decoded by the same function
    // that serves the list, while "duplicate" is read from the outer object.
    return {CloudAttachmentMetadata::fromJSON(reader.object("attachment"_L1)), reader.optionalBoolean("duplicate"_L1)};
}
