#pragma once

#include "platform/Date.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One message of a chat shared through the cloud.
struct CloudSharedMessage {
    QString id;
    QString role;
    QString text;
    Date createdAt;
    std::optional<QStringList> attachmentIDs;

    bool operator==(const CloudSharedMessage&) const = default;
};

// A shared chat as cached from the cloud service; `id` is a UUID.
struct CloudSharedChat {
    QString id;
    std::optional<QString> localThreadID;
    QString title;
    QString provider;
    QString projectName;
    QString hostName;
    Date updatedAt;
    QList<CloudSharedMessage> messages;

    bool operator==(const CloudSharedChat&) const = default;
};
