#pragma once

#include "model/TeamModels.h"

#include <QString>

// One member asked for in a team plan; its task becomes the first turn of the member's chat.
struct AgentTeamMemberSpec {
    QString name;
    QString role;
    QString task;

    bool operator==(const AgentTeamMemberSpec&) const = default;
};

// Who may add a member where, and who may message whom, inside one team. Pure; any thread.
namespace AgentTeamPolicy {
// A member whose role contains "lead" in any letter case leads the members placed under it.
bool isLead(const AgentTeamMember& member);
// The root chat reaches every member; a member reaches its parent, its peers and its own members.
bool canMessage(const QString& from, const QString& to, const AgentTeam& team);
// At most three members; only the root adds under itself or under a lead, and a lead directly
// under the root adds under itself.
bool mayAddMember(const QString& sourceID, const QString& parentID, const AgentTeam& team);
} // namespace AgentTeamPolicy
