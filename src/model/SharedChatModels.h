#pragma once

#include "platform/Date.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One message of a chat shared through the cloud. Texts compare in Unicode normal form C, so a
// text read back from another device in another normalisation is the same text; an absent
// attachment list never equals an empty one.
struct CloudSharedMessage {
    QString id;
    QString role;
    QString text;
    Date createdAt;
    std::optional<QStringList> attachmentIDs;

    bool operator==(const CloudSharedMessage& other) const;

    // The cache file form: dates as seconds since 2001, "attachmentIDs" left out when absent.
    QJsonObject toJSON() const;
    // Nothing when a required key is missing or null, or any value has the wrong JSON type.
    static std::optional<CloudSharedMessage> fromJSON(const QJsonValue& value);
};

// A shared chat as cached from the cloud service. Ids are kept as the sharing device gave them.
struct CloudSharedChat {
    QString id;
    std::optional<QString> localThreadID;
    QString title;
    QString provider;
    QString projectName;
    QString hostName;
    Date updatedAt;
    QList<CloudSharedMessage> messages;

    bool operator==(const CloudSharedChat& other) const;

    QJsonObject toJSON() const;
    static std::optional<CloudSharedChat> fromJSON(const QJsonValue& value);
};
