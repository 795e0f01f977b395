#pragma once

#include "cloud/api/CloudJSON.h"
#include "cloud/api/CloudWireFields.h"
#include "platform/Date.h"

#include <QList>
#include <QString>
#include <optional>

// The records of chat sharing on the cloud wire. Each decodes strictly (CloudWire's rules) and
// encodes back to the same keys.

// One entry of the account's change feed.
struct CloudSyncEvent {
    QString cursor;
    QString kind;
    QString resourceId;
    QString operation;
    Date createdAt;

    static CloudSyncEvent fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudSyncEvent&) const = default;
};

// One page of the change feed.
struct CloudSyncFeed {
    QList<CloudSyncEvent> events;
    QString nextCursor;

    static CloudSyncFeed fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudSyncFeed&) const = default;
};

// A shared chat as the server keeps it, with the version appends must name.
struct CloudChatDocument {
    CloudJSON chat;
    qint64 version = 0;

    static CloudChatDocument fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudChatDocument&) const = default;
};

// One page of a chat's event log.
struct CloudChatEventFeed {
    QList<CloudJSON> events;
    QString nextCursor;

    static CloudChatEventFeed fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudChatEventFeed&) const = default;
};

// One event a device appends to a chat's log.
struct CloudChatUploadEvent {
    QString clientEventId;
    QString type;
    CloudJSON payload;

    static CloudChatUploadEvent fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudChatUploadEvent&) const = default;
};

// The server's reply to one appended event.
struct CloudPostedEvent {
    CloudJSON event;
    qint64 version = 0;

    static CloudPostedEvent fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudPostedEvent&) const = default;
};

// The server's reply to a batch of appended events.
struct CloudPostedBatch {
    QList<CloudJSON> events;
    qint64 version = 0;
    std::optional<bool> duplicate;

    static CloudPostedBatch fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudPostedBatch&) const = default;
};

// One attachment stored with a shared chat; lists tell entries apart by `id`.
struct CloudAttachmentMetadata {
    QString id;
    QString name;
    QString mimeType;
    qint64 byteCount = 0; // as the server says, not checked
    QString sha256;       // hexadecimal
    Date createdAt;

    static CloudAttachmentMetadata fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudAttachmentMetadata&) const = default;
};

// Reply wrappers, read only and unwrapped by the client.
struct CloudAttachmentList {
    QList<CloudAttachmentMetadata> attachments;

    static CloudAttachmentList fromJSON(const CloudWire::ObjectReader& reader);
};

struct CloudAttachmentUploadResponse {
    CloudAttachmentMetadata attachment;
    std::optional<bool> duplicate;

    static CloudAttachmentUploadResponse fromJSON(const CloudWire::ObjectReader& reader);
};
