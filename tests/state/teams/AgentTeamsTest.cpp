/*
 * Checks the two pure rules of a team, who may message whom and who may add a member where, on
 * teams built in memory without a store or model. Both rules read the tree formed by each member's
 * parent id, with the root chat at its top and outside the member list. Messaging depends on that
 * tree alone in these cases, while adding also depends on the role text and on the team's size.
 */
#include "state/teams/AgentTeams.h"

#include <gtest/gtest.h>

namespace {
// The parent and role are what the cases vary; the team id and date are the same for all members.
AgentTeamMember member(const QString& id, const QString& parent, const QString& role)
{
    return {QStringLiteral("TEAM"), id, parent, QStringLiteral("Agent ") + id, role, Date{1'800'000'000.0}};
}

// A leads under the root, B works under A, C works directly under the root.
AgentTeam threeMemberTeam()
{
    return {QStringLiteral("TEAM"),
            QStringLiteral("ROOT"),
            QStringLiteral("ROOT-M"),
            QStringLiteral("Refonte"),
            QStringLiteral("Deux pistes indépendantes"),
            Date{1'800'000'000.0},
            {member("A", "ROOT", "Tech lead"), member("B", "A", "Tests"), member("C", "ROOT", "Docs")}};
}
} // namespace

TEST(AgentTeamPolicy, WhoMayMessageWhom)
{
    const struct {
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {"ROOT", "A", true},   {"ROOT", "B", true},    // the root reaches every depth
        {"ROOT", "ROOT", false},                      // nobody messages itself
        {"ROOT", "OUT", false},                       // nor a chat outside the team
        {"C", "ROOT", true},                          // a member under the root reaches it
        {"B", "ROOT", false},                         // a member under a lead goes through its lead
        {"B", "A", true},                             // its parent
        {"A", "B", true},                             // a lead's own member
        {"A", "C", true},      {"C", "A", true},      // peers under the root
        {"C", "B", false},     {"B", "C", false},     // a member under a peer
        {"OUT", "A", false},                          // a chat outside the team
        {"A", "OUT", false},
    };
    const AgentTeam team = threeMemberTeam();
    // Permission is directional in the table: the root may write to B, yet B may not write back,
    // since its parent is A.
    for (const auto& c : cases)
        EXPECT_EQ(AgentTeamPolicy::canMessage(c.from, c.to, team), c.allowed) << c.from << " → " << c.to;

    // A lead two levels above a member does not reach it directly.
    AgentTeam deep = team;
    // Makes a chain, ROOT to A to B to D, so that A is D's grandparent. Only the root skips
    // levels; A has to go through B.
    deep.members = {member("A", "ROOT", "Lead"), member("B", "A", "Lead adjoint"), member("D", "B", "Tests")};
    EXPECT_FALSE(AgentTeamPolicy::canMessage("A", "D", deep));
    EXPECT_TRUE(AgentTeamPolicy::canMessage("B", "D", deep));
}

TEST(AgentTeamPolicy, WhoMayAddAMemberWhere)
{
    const AgentTeam base{QStringLiteral("TEAM"), QStringLiteral("ROOT"), QStringLiteral("ROOT-M"), {}, {}, {}, {}};
    // Copies the empty base and swaps in the members, so cases differ only by their member list.
    const auto team = [&](QList<AgentTeamMember> members) {
        AgentTeam result = base;
        result.members = std::move(members);
        return result;
    };
    // The root may add under itself or under a lead at any depth. A lead may add only under
    // itself, and only when its own parent is the root. Three members make a team full for
    // everyone. A lead is recognised by "lead" anywhere in the role, in any case, so "co-LEAD" and
    // even "misleading" match.
    const struct {
        const char* name;
        AgentTeam team;
        const char* source;
        const char* parent;
        bool allowed;
    } cases[] = {
        {"root under itself", team({}), "ROOT", "ROOT", true},
        {"root under a lead", team({member("A", "ROOT", "Tech lead")}), "ROOT", "A", true},
        {"root under a co-LEAD", team({member("A", "ROOT", "co-LEAD")}), "ROOT", "A", true},
        {"root under a lead at depth", team({member("A", "ROOT", "Lead"), member("B", "A", "Sub-lead")}), "ROOT", "B", true},
        {"root under a non-lead", team({member("A", "ROOT", "Tests")}), "ROOT", "A", false},
        {"root under an unknown chat", team({member("A", "ROOT", "Lead")}), "ROOT", "OUT", false},
        {"a full team, even for the root", team({member("A", "ROOT", "Lead"), member("B", "ROOT", "x"), member("C", "ROOT", "y")}),
         "ROOT", "ROOT", false},
        {"lead under the root, under itself", team({member("A", "ROOT", "Lead")}), "A", "A", true},
        {"a misleading role counts as a lead", team({member("A", "ROOT", "misleading")}), "A", "A", true},
        {"lead under the root, under the root", team({member("A", "ROOT", "Lead")}), "A", "ROOT", false},
        {"lead under the root, under a peer", team({member("A", "ROOT", "Lead"), member("C", "ROOT", "Lead")}), "A", "C", false},
        {"lead under a lead", team({member("A", "ROOT", "Lead"), member("B", "A", "Lead")}), "B", "B", false},
        {"a member that is no lead", team({member("A", "ROOT", "Tests")}), "A", "A", false},
        {"a chat outside the team", team({member("A", "ROOT", "Lead")}), "OUT", "OUT", false},
        {"nobody but the root in an empty team", team({}), "OUT", "OUT", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentTeamPolicy::mayAddMember(c.source, c.parent, c.team), c.allowed) << c.name;
}
