/*
 * Stores agent teams, their members and the calls that pass between chats, and reads them back.
 * Writes that touch several tables run in one transaction, so a team or a new member appears
 * together with its chats and calls. Reads of calls share one query: a CallSelection picks its
 * WHERE clause, the caller supplies the matching values, and one function turns each row into a
 * ConversationCall. A call is inserted once, and later changes to its status and result go through
 * a separate update.
 */
#include "model/database/Database.h"

namespace {
ConversationCall callFromRow(const Statement& row)
{
    // Columns are read by position, so this order must match the SELECT in conversationCalls. Only
    // the result keeps NULL apart from empty text.
    return {row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.text(5), row.text(6),
            row.optionalText(7), row.date(8)};
}

} // namespace

// The only selections the calls query accepts; no outside text reaches the SQL.
QString Database::callSelectionText(CallSelection selection)
{
    switch (selection) {
    case CallSelection::byID: return QStringLiteral("WHERE id=?");
    case CallSelection::withinTeam:
        // Both ends of a call must belong to the team: a call from its root chat to an outside
        // chat is left out. The root comes from agent_teams, so it counts even without a member
        // row. Each of the four placeholders takes the same team id.
        return QStringLiteral("WHERE source_thread_id IN (\n"
                              "    SELECT root_thread_id FROM agent_teams WHERE id=?\n"
                              "    UNION SELECT thread_id FROM agent_team_members WHERE team_id=?\n"
                              ") AND target_thread_id IN (\n"
                              "    SELECT root_thread_id FROM agent_teams WHERE id=?\n"
                              "    UNION SELECT thread_id FROM agent_team_members WHERE team_id=?\n"
                              ") ORDER BY created_at");
    case CallSelection::queuedOrRunning:
        return QStringLiteral("WHERE status IN ('queued','running') ORDER BY created_at");
    case CallSelection::userInstructions:
        return QStringLiteral("WHERE target_thread_id=? AND mode='user_instruction' ORDER BY created_at");
    }
    // Reached only by a value outside the enumerators; it matches no row.
    return QStringLiteral("WHERE 0");
}

// MARK: teams

QList<AgentTeam> Database::agentTeams()
{
    QList<AgentTeam> teams = rows<AgentTeam>(
        QStringLiteral("SELECT id,root_thread_id,root_message_id,title,rationale,created_at FROM agent_teams ORDER BY "
                       "created_at DESC"),
        {}, [](const Statement& row) {
            return AgentTeam{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.date(5), {}};
        });
    // One query fetches the members of all teams, grouped here by team id. Appending in created_at
    // order keeps each list oldest first, while the teams themselves run newest first.
    QHash<QString, QList<AgentTeamMember>> membersByTeam;
    read(QStringLiteral("SELECT team_id,thread_id,parent_thread_id,name,role,created_at FROM agent_team_members ORDER "
                        "BY created_at"),
         {}, [&](const Statement& row) {
             AgentTeamMember member{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.date(5)};
             membersByTeam[member.teamID].append(std::move(member));
         });
    // A team without member rows gets an empty list.
    for (AgentTeam& team : teams) team.members = membersByTeam.value(team.id);
    return teams;
}

// Each member is stored under its own teamID, which must equal team.id, or agentTeams will not
// list it under this team.
void Database::createAgentTeam(const AgentTeam& team, const QList<ChatThread>& threads,
                               const QList<ConversationCall>& calls)
{
    transaction([&] {
        // Member rows refer to both the team and their chats, so those come first.
        run(QStringLiteral("INSERT INTO agent_teams VALUES (?,?,?,?,?,?)"),
            {team.id, team.rootThreadID, team.rootMessageID, team.title, team.rationale, team.createdAt});
        for (const ChatThread& thread : threads) save(thread);
        for (const AgentTeamMember& member : team.members) insertAgentTeamMember(member);
        for (const ConversationCall& call : calls) saveConversationCall(call);
    });
}

void Database::addAgentTeamMember(const AgentTeamMember& member, const ChatThread& thread, const ConversationCall& call)
{
    transaction([&] {
        // The member row refers to this chat, so the chat is saved first; the team must already be
        // stored.
        save(thread);
        insertAgentTeamMember(member);
        saveConversationCall(call);
    });
}

void Database::insertAgentTeamMember(const AgentTeamMember& member)
{
    // No columns are named, so the values follow the table's order: thread before team, the
    // reverse of the SELECT in agentTeams.
    run(QStringLiteral("INSERT INTO agent_team_members VALUES (?,?,?,?,?,?)"),
        {member.threadID, member.teamID, member.parentThreadID, member.name, member.role, member.createdAt});
}

// MARK: conversation calls

QList<ConversationCall> Database::conversationCalls(CallSelection selection, const SQLValues& values)
{
    // The values must fit the selection's placeholders: one for byID and userInstructions, four
    // for withinTeam, none for queuedOrRunning.
    return rows<ConversationCall>(QStringLiteral("SELECT id,source_thread_id,source_message_id,target_thread_id,prompt,"
                                                 "mode,\n       status,result,created_at FROM conversation_calls ")
                                      + callSelectionText(selection),
                                  values, callFromRow);
}

std::optional<ConversationCall> Database::conversationCall(const QString& id)
{
    const QList<ConversationCall> calls = conversationCalls(CallSelection::byID, {id});
    if (calls.isEmpty()) return std::nullopt;
    return calls.first();
}

QList<ConversationCall> Database::agentTeamCalls(const QString& teamID)
{
    return conversationCalls(CallSelection::withinTeam, {teamID, teamID, teamID, teamID});
}

QList<ConversationCall> Database::queuedOrRunningConversationCalls()
{
    return conversationCalls(CallSelection::queuedOrRunning, {});
}

QList<ConversationCall> Database::userInstructionCalls(const QString& targetThreadID)
{
    return conversationCalls(CallSelection::userInstructions, {targetThreadID});
}

// The creation time is bound twice, so updated_at starts equal to created_at.
void Database::saveConversationCall(const ConversationCall& call)
{
    // A call already stored keeps its first state.
    run(QStringLiteral("INSERT OR IGNORE INTO conversation_calls\n"
                       "(id,source_thread_id,source_message_id,target_thread_id,prompt,mode,status,result,created_at,"
                       "updated_at)\n"
                       "VALUES (?,?,?,?,?,?,?,?,?,?)"),
        {call.id, call.sourceThreadID, call.sourceMessageID, call.targetThreadID, call.prompt, call.mode, call.status,
         call.result, call.createdAt, call.createdAt});
}

void Database::updateConversationCall(const QString& id, const QString& status, const std::optional<QString>& result)
{
    // The result is always overwritten: passing nullopt sets it to NULL even if one was stored. An
    // unknown id changes no row and raises no error.
    run(QStringLiteral("UPDATE conversation_calls SET status=?, result=?, updated_at=? WHERE id=?"),
        {status, result, Date::now(), id});
}
