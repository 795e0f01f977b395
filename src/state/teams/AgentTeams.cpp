/*
 * Answers two questions about one team from its member list: who may message whom, and who may add
 * a member where. Chats are looked up by thread ID and related through parentThreadID. The root is
 * recognised by rootThreadID instead, so it needs no entry in the list.
 */
#include "state/teams/AgentTeams.h"

namespace {
constexpr qsizetype maximumMembers = 3;

const AgentTeamMember* findMember(const AgentTeam& team, const QString& threadID)
{
    for (const AgentTeamMember& member : team.members)
        if (member.threadID == threadID) return &member;
    return nullptr;
}
} // namespace

namespace AgentTeamPolicy {

bool isLead(const AgentTeamMember& member)
{
    return member.role.contains(QLatin1StringView("lead"), Qt::CaseInsensitive);
}

bool canMessage(const QString& from, const QString& to, const AgentTeam& team)
{
    if (from == to) return false;
    const AgentTeamMember* target = findMember(team, to);
    // The root is a valid target without being a member, so target may be null from here on.
    if (to != team.rootThreadID && !target) return false;
    if (from == team.rootThreadID) return true;
    const AgentTeamMember* source = findMember(team, from);
    if (!source) return false;
    if (to == source->parentThreadID) return true;
    // Peers share a parent: two members under the root may talk, but one of them cannot reach a
    // member placed under the other.
    if (target && target->parentThreadID == source->parentThreadID) return true;
    if (target && target->parentThreadID == from) return true;
    return false;
}

bool mayAddMember(const QString& sourceID, const QString& parentID, const AgentTeam& team)
{
    if (team.members.size() >= maximumMembers) return false;
    if (sourceID == team.rootThreadID) {
        if (parentID == team.rootThreadID) return true;
        const AgentTeamMember* parent = findMember(team, parentID);
        return parent && isLead(*parent);
    }
    if (parentID != sourceID) return false;
    if (team.members.isEmpty()) return false;
    const AgentTeamMember* source = findMember(team, sourceID);
    return source && isLead(*source) && source->parentThreadID == team.rootThreadID;
}

} // namespace AgentTeamPolicy
