#pragma once

#include "cloud/api/CloudJSON.h"
#include "cloud/api/CloudWireFields.h"
#include "platform/Date.h"

#include <QList>
#include <QString>
#include <optional>

// The records of the account's agent memory on the cloud wire, under CloudWire's rules.

// The scope of a memory request; every field optional, so an empty context is {}.
struct CloudMemoryContext {
    std::optional<QString> workspaceId;
    std::optional<QString> projectId;
    std::optional<QString> sessionId;

    static CloudMemoryContext fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudMemoryContext&) const = default;
};

// One retrieved memory; lists tell entries apart by `id`.
struct CloudMemoryItem {
    QString id;
    QString key;
    QString kind;
    QString scope;
    std::optional<QString> scopeId;
    QString content;
    std::optional<QString> sourceEventId;
    double confidence = 0;
    Date updatedAt;
    double score = 0;

    static CloudMemoryItem fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudMemoryItem&) const = default;
};

// The reply to a retrieval; `contextBlock` must be there although nothing reads it.
struct CloudMemoryRetrieval {
    QList<CloudMemoryItem> memories;
    QString contextBlock;

    static CloudMemoryRetrieval fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudMemoryRetrieval&) const = default;
};

// One finished agent turn, sent for memory extraction.
struct CloudMemoryEventRequest {
    QString provider;
    std::optional<QString> providerSessionId;
    QString sourceEventId;
    QString kind;
    QString scope;
    std::optional<QString> scopeId;
    QString body;
    std::optional<QString> userMessage;
    std::optional<QString> assistantMessage;
    std::optional<Date> happenedAt;
    std::optional<QList<CloudJSON>> candidates;

    static CloudMemoryEventRequest fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudMemoryEventRequest&) const = default;
};

// The reply to a recorded turn.
struct CloudMemoryWriteResult {
    // One memory the turn created or touched.
    struct MemoryResult {
        QString id;
        qint64 version = 0;
        QString status;
        std::optional<bool> unchanged;

        static MemoryResult fromJSON(const CloudWire::ObjectReader& reader);
        QJsonObject toJSON() const;
        bool operator==(const MemoryResult&) const = default;
    };

    QString eventId;
    QList<MemoryResult> memories;

    static CloudMemoryWriteResult fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudMemoryWriteResult&) const = default;
};

// A memory waiting for the user's review; lists tell entries apart by `id`.
struct CloudProposedMemory {
    QString id;
    QString scope;
    std::optional<QString> scopeId;
    QString kind;
    QString content;
    double confidence = 0;
    QString status;
    std::optional<QString> sourceEventId;
    Date updatedAt;

    static CloudProposedMemory fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudProposedMemory&) const = default;
};

// Reply wrappers, read only and unwrapped by the client.
struct CloudProposedMemoryList {
    QList<CloudProposedMemory> memories;

    static CloudProposedMemoryList fromJSON(const CloudWire::ObjectReader& reader);
};

struct CloudMemoryStatusResponse {
    CloudProposedMemory memory;

    static CloudMemoryStatusResponse fromJSON(const CloudWire::ObjectReader& reader);
};
