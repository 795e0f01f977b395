/*
 * Tests how hosts, chats and project configurations become the ordered project groups of the
 * sidebar, and how one selected chat is remembered. Short builder functions turn literals into
 * model records, groupProjects does the work, and rendered flattens the result into text lines
 * that show order, title and chats at once. A second test passes the earlier groups back in and
 * checks both that the result equals a fresh grouping and that unchanged groups reuse their chat
 * list.
 */
#include "model/ProjectGroup.h"

#include <functional>
#include <gtest/gtest.h>

namespace {
// Texts go through fromUtf8 so that accented and decomposed names reach the model intact.
Host host(const char* id, const char* name, const char* workDirectory)
{
    return {QString::fromUtf8(id), QString::fromUtf8(name), std::nullopt, QString::fromUtf8(workDirectory)};
}

// An aggregate with defaults, so a case names just the fields it is about. Chats share updatedAt
// 100 unless told otherwise, and equal times then fall back to the order by id.
struct Chat {
    const char* id;
    const char* hostID;
    const char* directory;
    double updatedAt = 100;
    bool isPinned = false;
    bool isArchived = false;
    const char* sourceDirectory = nullptr;
};

ChatThread chat(const Chat& c)
{
    ChatThread thread;
    thread.id = QString::fromUtf8(c.id);
    thread.hostID = QString::fromUtf8(c.hostID);
    thread.workDirectory = QString::fromUtf8(c.directory);
    thread.updatedAt = Date{c.updatedAt};
    thread.isPinned = c.isPinned;
    // Having a date at all marks the chat as archived. The field stays empty otherwise, as does
    // sourceDirectory below, because an empty value could differ from an absent one.
    if (c.isArchived) thread.archivedAt = Date{200};
    if (c.sourceDirectory) thread.sourceDirectory = QString::fromUtf8(c.sourceDirectory);
    return thread;
}

ProjectConfiguration configuration(const char* hostID, const char* directory, QStringList sources,
                                   const char* name = "", const char* section = "Projets", bool isPinned = false,
                                   bool isHidden = false)
{
    return {QString::fromUtf8(hostID), QString::fromUtf8(directory), QString::fromUtf8(name), sources, isPinned,
            QString::fromUtf8(section), isHidden};
}

// "id|title|chat ids" per group, in order.
QStringList rendered(const QList<ProjectGroup>& groups)
{
    // A group without chats ends in "|", so an empty group stays visible in the comparison. Chat
    // titles are not shown; a test about them must compare the threads themselves.
    QStringList lines;
    for (const ProjectGroup& group : groups) {
        QStringList ids;
        for (const ChatThread& thread : group.threads) ids.append(thread.id);
        lines.append(group.id() + QLatin1Char('|') + group.title() + QLatin1Char('|') + ids.join(QLatin1Char(',')));
    }
    return lines;
}
} // namespace

TEST(GroupProjects, BuildsAndOrdersTheSidebarProjects)
{
    struct Case {
        const char* name;
        QList<Host> hosts;
        QList<Chat> chats;
        QList<ProjectConfiguration> configurations;
        QStringList expected;
    };
    const Host mac = host("H", "Ce Mac", "/home/me");
    QList<Host> manyMachines;
    // The working folder is "/", so each machine yields just its root group. Ten machines bring in
    // "H10", which the expected order puts between "H1" and "H2": titles compare as text, not by
    // number.
    for (int m = 1; m <= 10; ++m)
        manyMachines.append({QStringLiteral("H%1").arg(m), QStringLiteral("M%1").arg(m), std::nullopt, QStringLiteral("/")});
    // For one project, pins come first, then newer activity, then id: D (pinned, 50), C (300),
    // then A and B, both at 100. A source claimed twice goes to /p1 although /p2 is configured
    // first. A hidden project takes its source chats with it, T1 and T2 here, but a hidden root
    // stays and keeps the machine's name. In the canonical folder case the id keeps the chat's
    // decomposed spelling while the title comes from the configuration.
    const Case cases[] = {
        {"a machine without chats has its root and working folder", {mac}, {}, {},
         {"H:/|Ce Mac|", "H:/home/me|me|"}},
        {"a working folder of / is the root group", {host("H", "Ce Mac", "/")}, {}, {}, {"H:/|Ce Mac|"}},
        {"unknown machines and archived chats are left out", {mac},
         {{"T1", "OTHER", "/home/me"}, {"T2", "H", "/home/me/p", 100, false, true}}, {},
         {"H:/|Ce Mac|", "H:/home/me|me|"}},
        {"chats are pinned first, then newest, then by id", {mac},
         {{"B", "H", "/home/me", 100}, {"A", "H", "/home/me", 100}, {"C", "H", "/home/me", 300},
          {"D", "H", "/home/me", 50, true}},
         {}, {"H:/|Ce Mac|", "H:/home/me|me|D,C,A,B"}},
        {"source folders gather into their project", {mac},
         {{"T1", "H", "/p"}, {"T2", "H", "/s"}}, {configuration("H", "/p", {"/p", "/s"}, "Projet")},
         {"H:/|Ce Mac|", "H:/p|Projet|T1,T2", "H:/home/me|me|"}},
        {"a configured source folder keeps its own group", {mac},
         {{"T1", "H", "/p"}, {"T2", "H", "/s", 50}},
         {configuration("H", "/p", {"/s"}, "Projet"), configuration("H", "/s", {"/s"}, "Source")},
         {"H:/|Ce Mac|", "H:/p|Projet|T1", "H:/s|Source|T2", "H:/home/me|me|"}},
        {"a source named twice goes to the first project in folder order", {mac},
         {{"T1", "H", "/s"}},
         {configuration("H", "/p2", {"/s"}, "Deux"), configuration("H", "/p1", {"/s"}, "Un")},
         {"H:/|Ce Mac|", "H:/p1|Un|T1", "H:/p2|Deux|", "H:/home/me|me|"}},
        {"a hidden project hides its source chats; a hidden root stays", {mac},
         {{"T1", "H", "/p"}, {"T2", "H", "/s"}, {"T3", "H", "/"}},
         {configuration("H", "/p", {"/s"}, "Caché", "Projets", false, true),
          configuration("H", "/", {}, "Racine", "Projets", false, true)},
         {"H:/|Ce Mac|T3", "H:/home/me|me|"}},
        {"a worktree chat names the group after its source folder", {mac},
         {{"T1", "H", "/wt/abc", 100, false, false, "/code/zudev/"}}, {},
         {"H:/|Ce Mac|", "H:/wt/abc|zudev · worktree|T1", "H:/home/me|me|"}},
        {"only the first chat in chat order names a worktree group", {mac},
         {{"T1", "H", "/wt/abc", 100}, {"T2", "H", "/wt/abc", 50, false, false, "/code/zudev"}}, {},
         {"H:/|Ce Mac|", "H:/wt/abc|abc|T1,T2", "H:/home/me|me|"}},
        {"roots first, then sections, pins, activity and titles", {mac, host("R", "Serveur", "/srv")},
         {{"T1", "H", "/new", 900}, {"T2", "H", "/old", 10}, {"T3", "H", "/b", 500}, {"T4", "R", "/srv", 800}},
         {configuration("H", "/old", {"/old"}, "Ancien", "Projets", true),
          configuration("H", "/z", {"/z"}, "Archives", "Archives")},
         {"H:/|Ce Mac|", "R:/|Serveur|", "H:/z|Archives|", "H:/old|Ancien|T2", "H:/new|new|T1", "R:/srv|srv|T4",
          "H:/b|b|T3", "H:/home/me|me|"}},
        {"equal groups keep machine order", {host("H1", "Mac", "/b/x"), host("H2", "Mac", "/a/x")}, {}, {},
         {"H1:/|Mac|", "H2:/|Mac|", "H1:/b/x|x|", "H2:/a/x|x|"}},
        {"canonically equal machine ids are one machine", {host("caf\u00e9", "Café", "/")},
         {{"T1", "cafe\u0301", "/"}, {"T2", "caf\u00e9", "/"}}, {}, {"caf\u00e9:/|Café|T1,T2"}},
        {"chats of many machines each reach their own", manyMachines,
         {{"T9", "H9", "/"}, {"T1", "H1", "/"}, {"T5", "H5", "/"}, {"T10", "H10", "/"}, {"T3", "H3", "/"},
          {"T7", "H7", "/"}, {"T2", "H2", "/"}, {"T8", "H8", "/"}, {"T6", "H6", "/"}, {"T4", "H4", "/"},
          {"T11", "H1", "/"}, {"T12", "H10", "/"}}, {},
         {"H1:/|M1|T1,T11", "H10:/|M10|T10,T12", "H2:/|M2|T2", "H3:/|M3|T3", "H4:/|M4|T4", "H5:/|M5|T5",
          "H6:/|M6|T6", "H7:/|M7|T7", "H8:/|M8|T8", "H9:/|M9|T9"}},
        {"canonically equal folders are one project", {mac},
         {{"T1", "H", "/home/cafe\u0301"}}, {configuration("H", "/home/caf\u00e9", {"/home/caf\u00e9"}, "Café")},
         {"H:/|Ce Mac|", "H:/home/cafe\u0301|Café|T1", "H:/home/me|me|"}},
    };
    // In the case with two machines, the roots lead, then "Archives" comes before "Projets".
    // Inside "Projets" the pinned /old wins with activity 10, followed by /new at 900, /srv at
    // 800, /b at 500 and the chatless home folder. Lines are compared as a list, so a wrong order
    // fails just like a wrong group.
    for (const Case& c : cases) {
        QList<ChatThread> threads;
        for (const Chat& entry : c.chats) threads.append(chat(entry));
        EXPECT_EQ(rendered(groupProjects(c.hosts, threads, c.configurations)), c.expected) << c.name;
    }
}

// Grouping again from the groups made before a change gives what a fresh grouping gives, and a
// group whose chats did not change shares its list with the one before.
TEST(GroupProjects, RegroupingSharesUnchangedGroupsOnly)
{
    const QList<Host> hosts = {host("H", "Ce Mac", "/home/me"), host("R", "Serveur", "/srv")};
    // Gives /p two chats and /q, /srv and the root of R one each. The root and home folder of H
    // stay empty.
    QList<ChatThread> threads;
    for (const Chat& entry : QList<Chat>{{"A", "H", "/p", 300}, {"B", "H", "/p", 200}, {"C", "H", "/q", 100},
                                         {"D", "R", "/srv", 50}, {"E", "R", "/", 40}})
        threads.append(chat(entry));
    const QList<ProjectGroup> before = groupProjects(hosts, threads, {});
    // The id must belong to a group in the list, because the search result is dereferenced without
    // a check. The returned copy still shares its chat list with the original, which the address
    // comparison below depends on.
    const auto groupOf = [](const QList<ProjectGroup>& groups, const QString& id) {
        return *std::find_if(groups.begin(), groups.end(), [&](const ProjectGroup& group) { return group.id() == id; });
    };
    // "changed" names the groups whose chats differ after the edit. Edits must not give chats to a
    // folder that had no group before, or the lookup in the earlier groups would find nothing.
    // Moving C leaves /q without chats, so the sharing check never reaches it.
    const struct {
        const char* name;
        std::function<void(QList<ChatThread>&)> edit;
        QStringList changed;
    } cases[] = {
        {"renamed", [](QList<ChatThread>& list) { list[1].title = QStringLiteral("Nouveau titre"); }, {"H:/p"}},
        {"moved up by activity", [](QList<ChatThread>& list) { list[1].updatedAt = Date{900}; }, {"H:/p"}},
        {"moved to another folder", [](QList<ChatThread>& list) { list[2].workDirectory = QStringLiteral("/p"); },
         {"H:/p", "H:/q"}},
        {"archived", [](QList<ChatThread>& list) { list[3].archivedAt = Date{1000}; }, {"R:/srv"}},
        {"created", [](QList<ChatThread>& list) { list.prepend(chat({"F", "R", "/", 10})); }, {"R:/"}},
    };
    for (const auto& c : cases) {
        // Editing this copy detaches it and leaves threads as it was for the next case.
        QList<ChatThread> edited = threads;
        c.edit(edited);
        const QList<ProjectGroup> after = groupProjects(hosts, edited, {}, before);
        // Order and titles must match a grouping made without the earlier groups.
        EXPECT_EQ(rendered(after), rendered(groupProjects(hosts, edited, {}))) << c.name;
        for (const ProjectGroup& group : after) {
            const ProjectGroup fresh = groupOf(groupProjects(hosts, edited, {}), group.id());
            // Compares whole records, since rendered shows ids alone: after the rename, a stale
            // chat list would have the same ids and pass the check above.
            EXPECT_EQ(group.threads, fresh.threads) << c.name << " " << qPrintable(group.id());
            // An empty list has no elements whose address could show sharing.
            if (group.threads.isEmpty()) continue;
            // Equal addresses mean the same buffer, so the list was reused and not rebuilt with
            // equal content. The check works both ways: a changed group that still shares its list
            // fails too.
            const bool shared = group.threads.constData() == groupOf(before, group.id()).threads.constData();
            EXPECT_EQ(shared, !c.changed.contains(group.id())) << c.name << " " << qPrintable(group.id());
        }
    }
}

TEST(SelectedThreadCache, RemembersTheChatUntilCleared)
{
    const ChatThread first = chat({"A", "H", "/"});
    const ChatThread second = chat({"B", "H", "/"});
    SelectedThreadCache cache;

    // The first lookup finds B in the list and remembers it, which the empty list in the next call
    // relies on.
    EXPECT_EQ(cache.selected(QStringLiteral("B"), {first, second}), second);
    EXPECT_EQ(cache.cached, second);
    EXPECT_EQ(cache.selected(QStringLiteral("B"), {}), second) << "the list is not consulted while remembered";
    EXPECT_EQ(cache.selected(std::nullopt, {first, second}), std::nullopt);
    EXPECT_EQ(cache.cached, second) << "an absent id forgets nothing";
    // Asking for another id must not return the remembered B; the list is searched again and A
    // takes its place.
    EXPECT_EQ(cache.selected(QStringLiteral("A"), {first, second}), first);
    // An id found neither in the cache nor in the list gives nothing and also clears the
    // remembered A, unlike the absent id above.
    EXPECT_EQ(cache.selected(QStringLiteral("X"), {first, second}), std::nullopt);
    EXPECT_EQ(cache.cached, std::nullopt);
}
