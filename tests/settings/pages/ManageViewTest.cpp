/*
 * Checks the plain functions behind the settings view with fixed input and no window: tab search,
 * tab-to-page lookup, filters for accounts, hosts and archived chats, grouping of the archive, and
 * the texts and extent of a removal. Most tests walk a table of cases and stream the row's name
 * into the failure message, so a broken row can be told from its neighbours. Archived chats go
 * through two steps: archivedThreads() picks and orders them as pointers, and grouping or
 * filtering then works on that result. Expected lists are compared whole, so order counts as well
 * as content.
 */
#include "settings/pages/ManageView.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace ManageView;

namespace {
// Runs each tab through showsSetting() in the order of tabs() and returns the stored titles. Those
// titles are French whatever the language, so a match on an English title still comes back under
// its French one.
QStringList listedTabs(const QString& query, const QString& language)
{
    QStringList titles;
    for (const Tab& tab : tabs())
        if (showsSetting(tab.title, query, language)) titles.append(tab.title);
    return titles;
}

TEST(ManageViewTabs, SearchListsTheMatchingTitlesInTheirLanguage)
{
    // The full list is read from tabs() instead of being written out, so the blank-query rows
    // still hold when a tab is added or moved.
    QStringList all;
    for (const Tab& tab : tabs()) all.append(tab.title);
    // A query made of blanks alone lists everything, but blanks around a word are part of the
    // search: "app" occurs in "Apparence" while " app" and "app " do not, and "cloud " matches
    // because "Cloud Zudev" has a blank there. The language decides which title is searched: under
    // "en", "accounts" finds Comptes and "comptes" finds nothing.
    const struct {
        const char* name;
        QString query;
        QString language;
        QStringList expected;
    } cases[] = {
        {"empty", QString(), QStringLiteral("fr"), all},
        {"blanks and line breaks", QStringLiteral(" \n\t "), QStringLiteral("fr"), all},
        {"without the accent", QStringLiteral("archives"), QStringLiteral("fr"), {QStringLiteral("Chats archivés")}},
        {"capitals", QStringLiteral("APPAR"), QStringLiteral("fr"), {QStringLiteral("Apparence")}},
        {"the product", QStringLiteral("zudev"), QStringLiteral("fr"), {QStringLiteral("Cloud Zudev")}},
        {"a leading blank is searched", QStringLiteral(" app"), QStringLiteral("fr"), {}},
        {"a trailing blank is searched", QStringLiteral("app "), QStringLiteral("fr"), {}},
        {"a trailing blank after a word", QStringLiteral("cloud "), QStringLiteral("fr"), {QStringLiteral("Cloud Zudev")}},
        {"one tab", QStringLiteral("conn"), QStringLiteral("fr"), {QStringLiteral("Connexions")}},
        {"no tab", QStringLiteral("xyz"), QStringLiteral("fr"), {}},
        {"English titles", QStringLiteral("settings"), QStringLiteral("en"), {}},
        {"English archived", QStringLiteral("archived"), QStringLiteral("en"), {QStringLiteral("Chats archivés")}},
        {"French title under English", QStringLiteral("comptes"), QStringLiteral("en"), {}},
        {"English accounts", QStringLiteral("accounts"), QStringLiteral("en"), {QStringLiteral("Comptes")}},
    };
    for (const auto& c : cases) EXPECT_EQ(listedTabs(c.query, c.language), c.expected) << c.name;
}

TEST(ManageViewTabs, EveryTitleHasItsPageAndAnyOtherShowsTheAccounts)
{
    // The last two rows cover the fallback: a title that no tab has and a null string both lead to
    // the accounts page, so a caller passing a stale or missing tab still gets a page.
    const struct {
        QString tab;
        const char* content;
    } cases[] = {
        {QStringLiteral("Apparence"), "appearance"},   {QStringLiteral("Agents"), "agents"},
        {QStringLiteral("Comptes"), "accounts"},       {QStringLiteral("OpenRouter"), "openrouter"},
        {QStringLiteral("Utilisation"), "usage"},      {QStringLiteral("Connexions"), "connections"},
        {QStringLiteral("Cloud Zudev"), "cloud"},      {QStringLiteral("Chats archivés"), "archived"},
        {QStringLiteral("Réglages"), "accounts"},      {QString(), "accounts"},
    };
    for (const auto& c : cases) EXPECT_EQ(content(c.tab), QLatin1String(c.content)) << qPrintable(c.tab);
    // The positions count from zero in the order of tabs(). Inserting or moving a tab ahead of
    // these two makes the line compare other tabs, so the indexes must change with the order.
    EXPECT_EQ(tabs()[3].icon, tabs()[5].icon) << "OpenRouter and Connexions share their icon";
}

TEST(ManageViewScope, RawTextsRoundTrip)
{
    // The two literals pin the raw texts themselves. The round trip below would still pass if both
    // directions changed together.
    EXPECT_EQ(rawText(ConnectionScope::thisMac), QStringLiteral("Ce Mac"));
    EXPECT_EQ(rawText(ConnectionScope::ssh), QStringLiteral("SSH"));
    for (ConnectionScope scope : allConnectionScopes()) EXPECT_EQ(connectionScopeFromRawText(rawText(scope)), scope);
    // Reading a raw text is case-sensitive: "SSH" is a scope, "ssh" gives no value instead of a
    // near match.
    EXPECT_EQ(connectionScopeFromRawText(QStringLiteral("ssh")), std::nullopt);
}

TEST(ManageViewFilters, AccountsByNameOrProvider)
{
    // Neither "Perso" nor "Café" contains "claude", so finding a2 and a3 by that word proves that
    // the provider is searched too, and not just the name.
    const QList<Account> accounts = {
        {QStringLiteral("a1"), QStringLiteral("Travail"), Provider::ravev, {}, false},
        {QStringLiteral("a2"), QStringLiteral("Perso"), Provider::claude, {}, false},
        {QStringLiteral("a3"), QStringLiteral("Café"), Provider::claude, {}, false},
        {QStringLiteral("a4"), QStringLiteral("Équipe"), Provider::openrouter, {}, false},
    };
    // Unlike the tab search, this filter trims its query: " perso " finds a2. Case and accents are
    // ignored, so "Cafe" finds "Café" and "ROUTER" matches inside the openrouter provider.
    const struct {
        const char* name;
        QString query;
        QStringList ids;
    } cases[] = {
        {"blank lists all", QStringLiteral("   "), {"a1", "a2", "a3", "a4"}},
        {"provider", QStringLiteral("claude"), {"a2", "a3"}},
        {"provider in capitals", QStringLiteral("ROUTER"), {"a4"}},
        {"name without accent", QStringLiteral("Cafe"), {"a3"}},
        {"trimmed", QStringLiteral(" perso "), {"a2"}},
        {"nothing", QStringLiteral("zzz"), {}},
    };
    for (const auto& c : cases) {
        QStringList ids;
        // Collecting the ids in the order returned also checks that the filter keeps the order of
        // the accounts it was given.
        for (const Account& account : filteredAccounts(accounts, c.query)) ids.append(account.id);
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

TEST(ManageViewFilters, HostsByScopeAndInTheSshScopeByQuery)
{
    // The local machine is the entry without an SSH alias. The other two differ in name, alias and
    // folder, which lets a row below show which field was matched.
    const QList<Host> hosts = {
        {QStringLiteral("local"), QStringLiteral("Ce Mac"), std::nullopt, QStringLiteral("/home/me")},
        {QStringLiteral("vps"), QStringLiteral("Serveur"), QStringLiteral("prod-vps"), QStringLiteral("/srv/app")},
        {QStringLiteral("gpu"), QStringLiteral("Calcul"), QStringLiteral("gpu"), QStringLiteral("/home/coder")},
    };
    // The scope is applied before the query. "mac" would match the name "Ce Mac", but that host is
    // already out of the ssh scope, so the result is empty; in the thisMac scope even "zzz" leaves
    // the local host listed.
    const struct {
        const char* name;
        ConnectionScope scope;
        QString query;
        QStringList ids;
    } cases[] = {
        {"this machine ignores the query", ConnectionScope::thisMac, QStringLiteral("zzz"), {"local"}},
        {"ssh, blank", ConnectionScope::ssh, QStringLiteral("  "), {"vps", "gpu"}},
        {"ssh, by name", ConnectionScope::ssh, QStringLiteral("serveur"), {"vps"}},
        {"ssh, by alias", ConnectionScope::ssh, QStringLiteral("PROD"), {"vps"}},
        {"ssh, by folder", ConnectionScope::ssh, QStringLiteral("/home/coder"), {"gpu"}},
        {"ssh, none", ConnectionScope::ssh, QStringLiteral("mac"), {}},
    };
    for (const auto& c : cases) {
        QStringList ids;
        for (const Host& host : filteredHosts(hosts, c.scope, c.query)) ids.append(host.id);
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

// Builds a chat with just the fields that the archive functions are tested on. The id passes
// through Latin-1, so keep it to plain ASCII; the title and folder arrive as QString and may hold
// accents.
ChatThread archivedChat(const char* id, const QString& title, const QString& host, const QString& folder,
                        std::optional<double> archivedAt, const QString& account = QStringLiteral("a1"))
{
    ChatThread thread;
    thread.id = QString::fromLatin1(id);
    thread.title = title;
    thread.hostID = host;
    thread.accountID = account;
    thread.workDirectory = folder;
    // Without a time the field stays unset, which is how a test makes a chat that is not archived.
    if (archivedAt) thread.archivedAt = Date{*archivedAt};
    return thread;
}

TEST(ManageViewArchive, GroupsByMachineAndFolderLatestArchiveFirst)
{
    const QList<Host> hosts = {
        {QStringLiteral("local"), QStringLiteral("Ce Mac"), std::nullopt, QStringLiteral("/home/me")},
        {QStringLiteral("vps"), QStringLiteral("Serveur"), QStringLiteral("prod"), QStringLiteral("/srv")},
    };
    // The rows are out of order on purpose, with times 100, 300, 200 and 50, so that the expected
    // order cannot come from the input order. "live" has no archive time and must drop out.
    const QList<ChatThread> threads = {
        archivedChat("old", QStringLiteral("Ancien"), QStringLiteral("local"), QStringLiteral("/srv/api"), 100),
        archivedChat("live", QStringLiteral("En cours"), QStringLiteral("local"), QStringLiteral("/srv/api"), std::nullopt),
        archivedChat("remote", QStringLiteral("Distant"), QStringLiteral("vps"), QStringLiteral("/srv/api"), 300),
        archivedChat("new", QStringLiteral("Récent"), QStringLiteral("local"), QStringLiteral("/srv/api"), 200),
        archivedChat("gone", QStringLiteral("Sans machine"), QStringLiteral("nowhere"), QStringLiteral("/tmp/x/"), 50),
    };
    // The result holds pointers to chats, so the list they come from stays a named local that
    // lasts for the whole test.
    const QList<const ChatThread*> archived = archivedThreads(threads);
    QStringList order;
    for (const ChatThread* thread : archived) order.append(thread->id);
    EXPECT_EQ(order, QStringList({"remote", "new", "old", "gone"}));

    const QList<ArchiveProject> groups = archiveProjects(archived, hosts);
    // Fatal on a wrong size, because the lines below index the groups directly.
    ASSERT_EQ(groups.size(), 3);
    // Groups follow the latest archive inside them: the vps group has 300 and comes before the
    // local one with 200 and 100. A remote group carries the machine's name after the folder's.
    EXPECT_EQ(groups[0].title, QStringLiteral("api · Serveur"));
    // The group id joins host id and folder with the separator character U+001F. The project
    // filter in the next test builds its key the same way, so both must change together.
    EXPECT_EQ(groups[0].id, QStringLiteral("vps") + QChar(0x1F) + QStringLiteral("/srv/api"));
    EXPECT_EQ(groups[1].title, QStringLiteral("api")) << "same folder on this machine: its own group, bare name";
    EXPECT_EQ(groups[1].threads.size(), 2);
    EXPECT_EQ(groups[1].threads[0]->id, QStringLiteral("new"));
    // The title is the last part of the folder even when the path ends in a slash: "/tmp/x/" gives
    // "x". No host is called "nowhere", yet the chat keeps its group, with an empty host.
    EXPECT_EQ(groups[2].title, QStringLiteral("x"));
    EXPECT_FALSE(groups[2].host.has_value());
}

TEST(ManageViewArchive, FiltersByAccountProjectAndSearchText)
{
    // The list leaves out "local", although two chats below use it, so the filter also meets chats
    // whose host is not found.
    const QList<Host> hosts = {{QStringLiteral("vps"), QStringLiteral("Serveur Nord"), QStringLiteral("prod"), QStringLiteral("/srv")}};
    const QList<Account> accounts = {{QStringLiteral("a1"), QStringLiteral("Travail"), Provider::ravev, {}, false},
                                     {QStringLiteral("a2"), QStringLiteral("Perso"), Provider::claude, {}, false}};
    const QList<ChatThread> threads = {
        archivedChat("resume", QStringLiteral("Résumé"), QStringLiteral("local"), QStringLiteral("/home/me/notes"), 300),
        archivedChat("deploy", QStringLiteral("Déploiement"), QStringLiteral("vps"), QStringLiteral("/srv/api"), 200),
        archivedChat("perso", QStringLiteral("Courses"), QStringLiteral("local"), QStringLiteral("/home/me/notes"), 100,
                     QStringLiteral("a2")),
    };
    const QList<const ChatThread*> archived = archivedThreads(threads);
    const QString notes = QStringLiteral("local") + QChar(0x1F) + QStringLiteral("/home/me/notes");
    // The filters combine, and an empty one lets everything through. In "all three", account a1
    // leaves resume and deploy, the notes project leaves resume, and "RÉS" matches its title
    // "Résumé". The query also reaches names that the chat does not store: "nord" comes from its
    // host and "perso" from its account.
    const struct {
        const char* name;
        QString account;
        QString project;
        QString query;
        QStringList ids;
    } cases[] = {
        {"no filter", {}, {}, {}, {"resume", "deploy", "perso"}},
        {"blanks count as none", {}, {}, QStringLiteral("   "), {"resume", "deploy", "perso"}},
        {"title without accents", {}, {}, QStringLiteral("resume"), {"resume"}},
        {"folder", {}, {}, QStringLiteral("/srv"), {"deploy"}},
        {"machine name", {}, {}, QStringLiteral("nord"), {"deploy"}},
        {"account name", {}, {}, QStringLiteral("perso"), {"perso"}},
        {"account menu", QStringLiteral("a2"), {}, {}, {"perso"}},
        {"project menu", {}, notes, {}, {"resume", "perso"}},
        {"all three", QStringLiteral("a1"), notes, QStringLiteral("RÉS"), {"resume"}},
        {"nothing matches", {}, {}, QStringLiteral("zzz"), {}},
    };
    for (const auto& c : cases) {
        QStringList ids;
        for (const ChatThread* thread : filteredArchivedThreads(archived, c.account, c.project, c.query, hosts, accounts))
            ids.append(thread->id);
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

TEST(ManageViewRemoval, IdentitiesTitlesAndExactTexts)
{
    // Account and host share the id "same" so that the expected "account-same" and "host-same"
    // prove that the prefix keeps removals of different kinds apart.
    Account account{QStringLiteral("same"), QStringLiteral("Perso"), Provider::ravev, {}, false};
    Host host{QStringLiteral("same"), QStringLiteral("Serveur"), QStringLiteral("vps"), QStringLiteral("/srv")};
    ChatThread untitled = archivedChat("c1", QString(), QStringLiteral("h"), QStringLiteral("/x"), 1);
    ChatThread root = archivedChat("c2", QStringLiteral("Équipe"), QStringLiteral("h"), QStringLiteral("/x"), 1);
    // The texts are compared word for word. A missing title leaves the quotation marks empty, and
    // a team count passed to ofThread() appends the sentence about the team's chats, which is
    // absent when no count is given.
    const struct {
        const char* name;
        Removal removal;
        const char* id;
        const char* title;
        const char* detail;
    } cases[] = {
        {"account", Removal::ofAccount(account), "account-same", "Supprimer ce compte ?",
         "Le compte Perso sera retiré de Zudev. Ses profils de connexion ne sont pas modifiés."},
        {"machine", Removal::ofHost(host), "host-same", "Supprimer cette machine ?",
         "La connexion Serveur sera retirée de Zudev."},
        {"untitled chat", Removal::ofThread(untitled), "thread-c1", "Supprimer définitivement ce chat ?",
         "Le chat «  », ses messages et ses pièces jointes seront supprimés définitivement."},
        {"team root", Removal::ofThread(root, 2), "thread-c2", "Supprimer définitivement ce chat ?",
         "Le chat « Équipe », ses messages et ses pièces jointes seront supprimés définitivement. "
         "Les 2 chats de son équipe seront aussi supprimés."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.removal.id(), QString::fromUtf8(c.id)) << c.name;
        EXPECT_EQ(c.removal.title(), QString::fromUtf8(c.title)) << c.name;
        EXPECT_EQ(c.removal.detail(), QString::fromUtf8(c.detail)) << c.name;
    }
}

TEST(ManageViewRemoval, ATeamRootTakesItsMembersAndTheirTeams)
{
    const auto member = [](const char* team, const char* thread) {
        AgentTeamMember m;
        m.teamID = QString::fromLatin1(team);
        m.threadID = QString::fromLatin1(thread);
        return m;
    };
    // The second team is rooted at m2, a member of the first, and lists "root" as a member again,
    // which closes a loop. Starting from root the walk gives m1 and m2, then m3 through m2; root
    // is met again but is neither listed nor followed a second time.
    AgentTeam first;
    first.id = QStringLiteral("t1");
    first.rootThreadID = QStringLiteral("root");
    first.members = {member("t1", "m1"), member("t1", "m2")};
    AgentTeam nested;
    nested.id = QStringLiteral("t2");
    nested.rootThreadID = QStringLiteral("m2");
    nested.members = {member("t2", "m3"), member("t2", "root")};
    EXPECT_EQ(teamMembersDeletedWith(QStringLiteral("root"), {first, nested}), QStringList({"m1", "m2", "m3"}));
    // Being a member is not enough to take others along: m1 leads no team, so nothing else goes
    // with it.
    EXPECT_EQ(teamMembersDeletedWith(QStringLiteral("m1"), {first, nested}), QStringList());
}
} // namespace
