#pragma once

#include "platform/Date.h"

#include <QList>
#include <QString>

// A chat of an agent team, added by `parentThreadID`. A chat belongs to at most one team.
struct AgentTeamMember {
    QString teamID;
    QString threadID;
    QString parentThreadID;
    QString name;
    QString role;
    Date createdAt;

    bool operator==(const AgentTeamMember&) const = default;
};

// The chats that the root chat formed from one of its messages (one team per message).
struct AgentTeam {
    QString id;
    QString rootThreadID;
    QString rootMessageID;
    QString title;
    QString rationale;
    Date createdAt;
    QList<AgentTeamMember> members;

    bool operator==(const AgentTeam&) const = default;
};
