/*
 * Checks how the database seeds, stores and deletes accounts, machines, project settings and
 * Claude usage. The seeding tests open files themselves: an ordinary open seeds once, guarded by
 * flags in the metadata table, and tidies old names and profile folders again on later opens,
 * while openForMaintenance does neither. They write rows by raw SQL between opens, and the SSH
 * configuration must be on disk before the open that reads it. The other tests share the fixture's
 * open store, save through it and compare what it returns or the raw rows.
 */
#include "model/database/Database.h"
#include "model/StoreFixture.h"
#include "model/ZudevError.h"
#include "platform/Identifiers.h"
#include "runtime/Utilities.h"
#include "support/Checks.h"
#include "support/Sandbox.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {
QStringList accountLines(const QList<Account>& accounts)
{
    QStringList lines;
    for (const Account& account : accounts)
        lines.append(rawText(account.provider) + QLatin1Char(' ') + account.name + (account.isDefault ? " *" : ""));
    return lines;
}

// A dash stands for no alias, which marks this machine rather than a remote one.
QStringList hostLines(const QList<Host>& hosts)
{
    QStringList lines;
    for (const Host& host : hosts)
        lines.append(host.name + QLatin1Char('|') + host.sshAlias.value_or(QStringLiteral("-")) + QLatin1Char('|')
                     + host.workDirectory);
    return lines;
}

void writeSSHConfig(const QByteArray& text)
{
    Sandbox::writeFile(QDir::homePath() + QStringLiteral("/.ssh/config"), text);
}
} // namespace

TEST(DatabaseSeeding, NewFileGetsTheDefaultAccountsAndThisMachineOnce)
{
    // Neither of these entries may become a machine: serveur does not end in .coder, and *.coder
    // is a pattern, not an alias. The host list below therefore holds this machine alone.
    writeSSHConfig("Host serveur\n  HostName 10.0.0.2\nHost *.coder\n");
    const QString path = Database::defaultPath();
    {
        Database store(path);
        const QList<Account> accounts = store.accounts();
        EXPECT_EQ(accountLines(accounts), (QStringList{"Claude Claude Zudev *", "Ravev Ravev Zudev *"}));
        for (const Account& account : accounts) {
            EXPECT_TRUE(isUUIDText(account.id));
            EXPECT_EQ(account.configDirectory, localProfileDirectory(account.id, account.provider));
        }
        EXPECT_EQ(hostLines(store.hosts()), QStringList{"Ce Mac|-|" + QDir::homePath()});

        for (const Account& account : accounts) store.deleteAccount(account.id);
    }
    RawConnection raw(path);
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT key,value FROM metadata ORDER BY key")),
              (QList<QStringList>{{"did_seed_accounts", "1"}, {"did_seed_hosts", "1"}}));

    // The flags decide, not the rows: deleted accounts stay deleted.
    Database again(path);
    EXPECT_TRUE(again.accounts().isEmpty());
    EXPECT_EQ(again.hosts().size(), 1);
}

TEST(DatabaseSeeding, EveryOpenRenamesOldDefaultsAndResetsProfileFolders)
{
    const QString path = Database::defaultPath();
    { Database store(path); }
    {
        RawConnection raw(path);
        // A1 and A2 bear the old default names and must be renamed. A3 differs by its lower-case r
        // and A4 has a name of its own, so both keep theirs; all four folders must be replaced.
        ASSERT_TRUE(raw.exec(QStringLiteral(
            "DELETE FROM accounts;"
            "INSERT INTO accounts VALUES ('A1','Ravev actuel','Ravev','/ailleurs/1',1);"
            "INSERT INTO accounts VALUES ('A2','Claude actuel','Claude','/ailleurs/2',1);"
            "INSERT INTO accounts VALUES ('A3','ravev actuel','Ravev','/ailleurs/3',0);"
            "INSERT INTO accounts VALUES ('A4','Perso','OpenRouter','/ailleurs/4',0);")));
    }

    // Upkeep connections leave accounts as they are.
    Database::openForMaintenance(path);
    EXPECT_EQ(RawConnection(path).value(QStringLiteral("SELECT config_directory FROM accounts WHERE id='A1'")),
              QStringLiteral("/ailleurs/1"));

    Database store(path);
    QStringList lines;
    for (const Account& account : store.accounts()) {
        lines.append(account.id + QLatin1Char(' ') + account.name);
        EXPECT_EQ(account.configDirectory, localProfileDirectory(account.id, account.provider)) << qPrintable(account.id);
    }
    // Stored provider first (Claude, OpenRouter, Ravev), then name in binary order, where the
    // capital R of A1 comes before the small r of A3.
    EXPECT_EQ(lines, (QStringList{"A2 Claude Zudev", "A4 Perso", "A1 Ravev Zudev", "A3 ravev actuel"}));
}

TEST(DatabaseSeeding, MaintenanceOpenOfANewFileSeedsNothing)
{
    const QString path = Sandbox::root() + QStringLiteral("/upkeep.sqlite");
    auto store = Database::openForMaintenance(path);
    EXPECT_TRUE(store->accounts().isEmpty());
    EXPECT_TRUE(store->hosts().isEmpty());
    // No flag is written either, so a later ordinary open can still seed.
    EXPECT_EQ(RawConnection(path).value(QStringLiteral("SELECT COUNT(*) FROM metadata")), QStringLiteral("0"));
}

TEST(DatabaseSeeding, RemoteWorkspaceAliasesBecomeMachines)
{
    // A Host line may list several aliases, and each of those ending in .coder counts. ailleurs
    // does not, and gets no machine.
    writeSSHConfig("Host projet.coder\n"
                   "Host projet-staging.coder old.coder\n"
                   "Host named.coder kept.coder\n"
                   "Host ailleurs\n");
    const QString path = Database::defaultPath();
    {
        // A file from a build that had machines before it seeded any.
        Database::openForMaintenance(path);
        RawConnection raw(path);
        // Three states of an existing machine: H1 has the name main and the bare home folder, so
        // both are replaced; H2 has a folder of its own, so just the name changes; H3 has both of
        // its own and stays as it is.
        ASSERT_TRUE(raw.exec(QStringLiteral(
            "INSERT INTO hosts VALUES ('H1','main','old.coder','/home/coder');"
            "INSERT INTO hosts VALUES ('H2','main','named.coder','/srv/app');"
            "INSERT INTO hosts VALUES ('H3','Perso','kept.coder','/home/coder/ici');")))
            << qPrintable(raw.lastError);
    }
    Database store(path);
    // A replaced or new name is the alias without .coder, and the folder is /home/coder/workspace,
    // with -staging added for projet-staging. No line for this machine is expected, since the file
    // already held machines.
    EXPECT_EQ(hostLines(store.hosts()), (QStringList{
                                            "Perso|kept.coder|/home/coder/ici",
                                            "named|named.coder|/srv/app",
                                            "old|old.coder|/home/coder/workspace",
                                            "projet|projet.coder|/home/coder/workspace",
                                            "projet-staging|projet-staging.coder|/home/coder/workspace-staging",
                                        }));
    // The machine is updated in place: its id is what chats and projects point to.
    EXPECT_EQ(RawConnection(path).value(QStringLiteral("SELECT id FROM hosts WHERE ssh_alias='old.coder'")),
              QStringLiteral("H1"));
}

class DatabaseAccountsTest : public StoreTest {
protected:
    // The base set-up opens the store, which seeds accounts and this machine. They would upset the
    // exact lists compared below, and as seeding happens on open they do not come back during a
    // test.
    void SetUp() override
    {
        StoreTest::SetUp();
        RawConnection raw(path);
        // Only the fixture's own account and machine remain.
        ASSERT_TRUE(raw.exec(QStringLiteral("DELETE FROM accounts WHERE id!='ACCOUNT'; DELETE FROM hosts WHERE id!='HOST'")));
    }
};

TEST_F(DatabaseAccountsTest, AccountsComeInStoredProviderThenBinaryNameOrder)
{
    store->deleteAccount(QStringLiteral("ACCOUNT"));
    // The names part binary order from alphabetical order: Zed comes before alpha and b because
    // capitals sort first.
    for (const auto& [id, name, provider] : {std::tuple{"1", "b", Provider::ravev}, std::tuple{"2", "a", Provider::claude},
                                             std::tuple{"3", "Zed", Provider::ravev}, std::tuple{"4", "alpha", Provider::ravev},
                                             std::tuple{"5", "c", Provider::openrouter}})
        store->save(Account{QString::fromLatin1(id), QString::fromLatin1(name), provider, QStringLiteral("/p"), false});
    RawConnection raw(path);
    // Raw SQL, as save takes a Provider value and could not be given these texts. Autre sorts
    // before Claude and ravev after Ravev, so the two end up first and last; a default flag of 2
    // reads as true.
    ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO accounts VALUES ('6','x','ravev','/p',0);"
                                        "INSERT INTO accounts VALUES ('7','y','Autre','/p',2)")));

    // Claude, OpenRouter, then Ravev: the stored texts in binary order. Unknown texts read as
    // Ravev but keep their place.
    EXPECT_EQ(accountLines(store->accounts()), (QStringList{"Ravev y *", "Claude a", "OpenRouter c", "Ravev Zed",
                                                            "Ravev alpha", "Ravev b", "Ravev x"}));

    // The same id updates the row. Now a Claude account, it moves behind Claude a, to index 2.
    store->save(Account{QStringLiteral("1"), QStringLiteral("renommé"), Provider::claude, QStringLiteral("/q"), true});
    EXPECT_EQ(store->accounts().at(2),
              (Account{QStringLiteral("1"), QStringLiteral("renommé"), Provider::claude, QStringLiteral("/q"), true}));
}

TEST_F(DatabaseAccountsTest, MachinesListThisMachineFirstAndKeepAliasesUnique)
{
    store->save(Host{QStringLiteral("R1"), QStringLiteral("Alpha"), QStringLiteral("alpha"), QStringLiteral("/srv")});
    // Takes over the fixture's own machine. Having no alias puts Zeta ahead of Alpha, against name
    // order.
    store->save(Host{QStringLiteral("HOST"), QStringLiteral("Zeta"), std::nullopt, QStringLiteral("/home/me")});
    EXPECT_EQ(hostLines(store->hosts()), (QStringList{"Zeta|-|/home/me", "Alpha|alpha|/srv"}));

    EXPECT_EQ(errorText([&] {
                  store->save(Host{QStringLiteral("R2"), QStringLiteral("Bis"), QStringLiteral("alpha"), QStringLiteral("/")});
              }),
              QStringLiteral("UNIQUE constraint failed: hosts.ssh_alias"));
}

TEST_F(DatabaseAccountsTest, ABatchOfMachinesKeepsAllButTheRefusedOnes)
{
    store->save(Host{QStringLiteral("R1"), QStringLiteral("Alpha"), QStringLiteral("alpha"), QStringLiteral("/srv")});
    // The result has one entry per machine at the same position, empty on success. B2 takes the
    // alias of the stored R1, B4 that of B1 earlier in this batch; the last entry is R1 itself,
    // whose own alias is no conflict.
    const QList<std::optional<ZudevError>> errors = store->save(QList<Host>{
        {QStringLiteral("B1"), QStringLiteral("Beta"), QStringLiteral("beta"), QStringLiteral("/b")},
        {QStringLiteral("B2"), QStringLiteral("Pris"), QStringLiteral("alpha"), QStringLiteral("/x")},
        {QStringLiteral("B3"), QStringLiteral("Gamma"), QStringLiteral("gamma"), QStringLiteral("/g")},
        {QStringLiteral("B4"), QStringLiteral("Double"), QStringLiteral("beta"), QStringLiteral("/y")},
        {QStringLiteral("R1"), QStringLiteral("Alpha bis"), QStringLiteral("alpha"), QStringLiteral("/srv2")},
    });
    ASSERT_EQ(errors.size(), 5);
    QStringList refusals;
    for (const std::optional<ZudevError>& error : errors) refusals.append(error ? error->errorDescription() : QString());
    const QString taken = QStringLiteral("UNIQUE constraint failed: hosts.ssh_alias");
    EXPECT_EQ(refusals, (QStringList{QString(), taken, QString(), taken, QString()})) << "an alias already stored or earlier in the batch";
    QStringList lines = hostLines(store->hosts());
    lines.removeIf([](const QString& line) { return line.contains(QStringLiteral("|-|")); });
    lines.sort();
    EXPECT_EQ(lines, (QStringList{"Alpha bis|alpha|/srv2", "Beta|beta|/b", "Gamma|gamma|/g"}))
        << "the batch was committed around its refused rows, an existing id updated";
}

TEST_F(DatabaseAccountsTest, DeletesFollowTheCascadesAndRefuseUsedRows)
{
    // R1 gets three kinds of dependants. While the chat exists, neither the machine nor the
    // account can be deleted; once it is gone, project settings and usage go with the machine by
    // cascade, though the account remains.
    store->save(Host{QStringLiteral("R1"), QStringLiteral("Serveur"), QStringLiteral("srv"), QStringLiteral("/srv")});
    store->save(ProjectConfiguration{QStringLiteral("R1"), QStringLiteral("/srv/p"), QStringLiteral("P"),
                                     {QStringLiteral("/srv/p")}, false, QStringLiteral("Projets"), false});
    store->saveClaudeUsage(QStringLiteral("ACCOUNT"), QStringLiteral("R1"),
                           AccountUsageBucket{"claude", "Claude", AccountUsageWindow{5, 300, std::nullopt}, std::nullopt},
                           Date{100});
    ChatThread chat = thread(QStringLiteral("T"));
    chat.hostID = QStringLiteral("R1");
    store->save(chat);

    EXPECT_EQ(errorText([&] { store->deleteHost(QStringLiteral("R1")); }), QStringLiteral("FOREIGN KEY constraint failed"));
    EXPECT_EQ(errorText([&] { store->deleteAccount(QStringLiteral("ACCOUNT")); }),
              QStringLiteral("FOREIGN KEY constraint failed"));

    store->deleteThread(QStringLiteral("T"));
    store->deleteHost(QStringLiteral("R1"));
    EXPECT_TRUE(store->projectConfigurations().isEmpty());
    EXPECT_FALSE(store->latestClaudeUsage(QStringLiteral("ACCOUNT")));
    store->deleteHost(QStringLiteral("UNKNOWN"));
}

TEST_F(DatabaseAccountsTest, ProjectSourceFoldersAreStoredAsEscapedJSON)
{
    const ProjectConfiguration project{QStringLiteral("HOST"), QStringLiteral("/home/me/p"), QStringLiteral("Projet"),
                                       {QStringLiteral("/home/me/p"), QStringLiteral("/home/me/wt")}, true,
                                       QStringLiteral("Travail"), false};
    store->save(project);
    RawConnection raw(path);
    // The exact stored text matters here: each slash is written as \/, a legal JSON escape that
    // reads back as a plain slash.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT source_directories_json FROM project_settings")),
              QStringLiteral(R"(["\/home\/me\/p","\/home\/me\/wt"])"));
    EXPECT_EQ(store->projectConfigurations(), QList<ProjectConfiguration>{project});

    ProjectConfiguration renamed = project;
    renamed.name = QStringLiteral("Renommé");
    renamed.isHidden = true;
    // Machine and folder are unchanged, so this replaces the row; the list still has one project.
    store->save(renamed);
    EXPECT_EQ(store->projectConfigurations(), QList<ProjectConfiguration>{renamed});

    struct Case {
        const char* stored;
        QStringList expected;
    };
    // A valid empty array stays empty. Text that is not JSON, an object, or an array with one
    // entry that is not a string falls back to the project's own folder /d; in the last case /x is
    // dropped too.
    const Case cases[] = {{"[]", {}}, {"pas du JSON", {"/d"}}, {"{\"a\":1}", {"/d"}}, {"[\"/x\",2]", {"/d"}}};
    for (const Case& c : cases) {
        ASSERT_TRUE(raw.exec(QStringLiteral("DELETE FROM project_settings;"
                                            "INSERT INTO project_settings VALUES ('HOST','/d','D','%1',0,'Projets',0)")
                                 .arg(QString::fromUtf8(c.stored))));
        EXPECT_EQ(store->projectConfigurations().first().sourceDirectories, c.expected) << c.stored;
    }
}

TEST_F(DatabaseAccountsTest, ClaudeUsageKeepsTwoWindowsPerAccountAndMachine)
{
    store->save(Host{QStringLiteral("R1"), QStringLiteral("Serveur"), QStringLiteral("srv"), QStringLiteral("/srv")});
    const QString account = QStringLiteral("ACCOUNT");

    // Only a secondary window: the five-hour columns stay NULL.
    store->saveClaudeUsage(account, QStringLiteral("HOST"),
                           AccountUsageBucket{"x", "X", std::nullopt, AccountUsageWindow{40, 60, Date{5000}}}, Date{100});
    RawConnection raw(path);
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT five_hour_used,five_hour_reset,seven_day_used,seven_day_reset,observed_at "
                                      "FROM account_usage_snapshots")),
              (QList<QStringList>{{"NULL", "NULL", "40", "5000.0", "100.0"}}));
    // Window length, bucket id and bucket name do not come back as saved. The bucket x with 60
    // minutes returns as claude with 10080, seven days in minutes; below, a first window of 1
    // returns as 300, five hours.
    const AccountUsageBucket secondaryOnly{"claude", "Claude", std::nullopt, AccountUsageWindow{40, 10080, Date{5000}}};
    EXPECT_EQ(store->claudeUsage(account, QStringLiteral("HOST")),
              (AccountUsageSnapshot{account, "HOST", Date{100}, AccountUsageState::available({secondaryOnly})}));

    // A bucket without windows writes nothing.
    store->saveClaudeUsage(account, QStringLiteral("HOST"), AccountUsageBucket{"x", "X", std::nullopt, std::nullopt},
                           Date{900});
    EXPECT_EQ(store->claudeUsage(account, QStringLiteral("HOST"))->fetchedAt, Date{100});

    store->saveClaudeUsage(account, QStringLiteral("R1"),
                           AccountUsageBucket{"x", "X", AccountUsageWindow{7, 1, std::nullopt}, std::nullopt}, Date{200});
    const AccountUsageBucket primaryOnly{"claude", "Claude", AccountUsageWindow{7, 300, std::nullopt}, std::nullopt};
    // The latest is picked across machines: R1 at 200 wins over HOST at 100.
    EXPECT_EQ(store->latestClaudeUsage(account),
              (AccountUsageSnapshot{account, "R1", Date{200}, AccountUsageState::available({primaryOnly})}));
    EXPECT_FALSE(store->claudeUsage(account, QStringLiteral("NONE")));
    EXPECT_FALSE(store->latestClaudeUsage(QStringLiteral("NONE")));

    // An unknown account gives an empty result when read but is refused when written.
    EXPECT_EQ(errorText([&] {
                  store->saveClaudeUsage(QStringLiteral("NONE"), QStringLiteral("HOST"),
                                         AccountUsageBucket{"x", "X", AccountUsageWindow{1, 1, std::nullopt}, std::nullopt},
                                         Date{1});
              }),
              QStringLiteral("FOREIGN KEY constraint failed"));
}
