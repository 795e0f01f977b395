/*
 * Checks the environments and shell commands that agents are started with, on this machine and on
 * a remote one. Most tests build an environment or a command prefix, run a real child or a fake
 * program with it, and read back what that child received. The local part covers profile folders,
 * removed provider variables, the search path and the lookup of executables. The Claude part adds
 * the link that hides the keychain tool and the stored token, and the remote part runs the
 * generated commands through a local shell.
 */
#include "model/ZudevError.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "runtime/Utilities.h"
#include "support/Checks.h"
#include "support/FakePrograms.h"
#include "support/Sandbox.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString accountID = QStringLiteral("6A1D0C7E-93B2-4F0A-9C3E-2B7D8E1F4A50");

// Every provider gets the same account ID, so differences between the expected paths come from the
// provider alone.
Account account(Provider provider)
{
    return {accountID, QStringLiteral("Compte"), provider, {}, false};
}


// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. A path that
// can't be read gives 0, which fails any comparison with 0700.
unsigned mode(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Saves through the store's own file for the account, so the code under test finds the token by
// its usual route. The prefix matters: the content "damaged", used further down, counts as no
// token.
void storeToken(const Account& account)
{
    ClaudeCredentialStore::file(account).save(
        (QString::fromUtf16(ClaudeCredentialStore::tokenPrefix) + QString(90, u'T')).toUtf8());
}

// The environment a child really receives.
QMap<QString, QString> childEnvironment(const QProcessEnvironment& environment)
{
    const ShortRunResult result = runShort(QStringLiteral("/usr/bin/env"), {}, environment, 10);
    QMap<QString, QString> variables;
    for (const QString& line : result.output.split(u'\n')) {
        // Splits at the first equals sign, so "A=b=c" gives A the value "b=c". Lines with no sign
        // (-1) or no name (0) are skipped.
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0) variables.insert(line.left(equals), line.mid(equals + 1));
    }
    return variables;
}
} // namespace

TEST(AgentEnvironment, ProfileFoldersPerAccountAndProvider)
{
    const QString base = Sandbox::dataHome() + "/Zudev/Profiles/" + accountID;
    EXPECT_EQ(localProfileDirectory(accountID, Provider::ravev), base + "/ravev");
    EXPECT_EQ(localProfileDirectory(accountID, Provider::claude), base + "/claude");
    EXPECT_EQ(localProfileDirectory(accountID, Provider::openrouter), base + "/openrouter");
    // Asking for a path must leave the disk alone; the folders appear only once processEnvironment
    // is called, as the next test shows.
    EXPECT_FALSE(QFileInfo::exists(base)) << "creates nothing";
    EXPECT_EQ(remoteProfileDirectory(account(Provider::claude)), "~/.zudev/profiles/" + accountID + "/claude");
}

TEST(AgentEnvironment, ChildrenGetTheProfileAndNoneOfTheProviderVariables)
{
    // Each variable is set beforehand, so its absence in the child proves it was removed and not
    // merely missing from the shell.
    for (const QString& name : providerEnvironmentVariables()) qputenv(name.toUtf8(), "from-the-shell");
    qputenv("PATH", "/previous/bin");
    // Pins the size of the list: adding or removing a variable must be matched here.
    ASSERT_EQ(providerEnvironmentVariables().size(), 16);

    // An empty optional means the variable must be absent, which is not the same as set to an
    // empty string.
    struct Case {
        Provider provider;
        std::optional<QString> ravevHome;
        std::optional<QString> claudeConfig;
    };
    // Openrouter gets neither variable locally, whereas the remote prefix tested below points
    // RAVEV_HOME at its folder.
    const Case cases[] = {
        {Provider::ravev, localProfileDirectory(accountID, Provider::ravev), {}},
        {Provider::claude, {}, localProfileDirectory(accountID, Provider::claude)},
        {Provider::openrouter, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(rawText(c.provider)));
        const QMap<QString, QString> child = childEnvironment(processEnvironment(account(c.provider)));
        for (const QString& name : providerEnvironmentVariables()) {
            // These two may be set again to the account's own profile, so they are compared with
            // the case's expectation below.
            if (name == "RAVEV_HOME" || name == "CLAUDE_CONFIG_DIR") continue;
            EXPECT_FALSE(child.contains(name)) << qPrintable(name);
        }
        // Reading a missing key from the map gives an empty string, so contains is asked first to
        // keep "missing" and "empty" apart.
        EXPECT_EQ(child.contains("RAVEV_HOME") ? std::optional(child["RAVEV_HOME"]) : std::nullopt, c.ravevHome);
        EXPECT_EQ(child.contains("CLAUDE_CONFIG_DIR") ? std::optional(child["CLAUDE_CONFIG_DIR"]) : std::nullopt,
                  c.claudeConfig);
        // The user's own folders come first and the earlier PATH last, so a program found in both
        // is taken from the user's.
        EXPECT_EQ(child["PATH"], Sandbox::home() + "/.local/bin:" + Sandbox::home()
                                     + "/.local/nodejs/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/previous/bin");
        EXPECT_EQ(child["HOME"], Sandbox::home()) << "the rest of the environment is kept";
        const QString profile = localProfileDirectory(accountID, c.provider);
        // All three levels must be open to the owner only, and they exist even for openrouter,
        // whose variables name no folder.
        for (const QString& folder : {Sandbox::dataHome() + "/Zudev/Profiles", QFileInfo(profile).path(), profile})
            EXPECT_EQ(mode(folder), 0700u) << qPrintable(folder);
    }

    qunsetenv("PATH");
    EXPECT_TRUE(processEnvironment(account(Provider::ravev)).value("PATH").endsWith(":/sbin:"));
}

TEST(AgentEnvironment, RavevIsFoundInTheDesktopApplicationFirst)
{
    const QString app = Sandbox::temp() + "/Ravev.app/ravev";
    const QString other = Sandbox::temp() + "/bin/ravev";
    for (const QString& path : {app, other}) {
        Sandbox::writeFile(path, "#!/bin/sh\n");
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    const QString missing = Sandbox::temp() + "/missing/ravev";
    EXPECT_EQ(ravevExecutable({app, other}, QString("/fallback")), app);
    EXPECT_EQ(ravevExecutable({missing, other}, QString("/fallback")), other);
    // The second candidate exists but is a folder, so existing is not enough to be chosen.
    EXPECT_EQ(ravevExecutable({missing, Sandbox::temp()}, QString("/fallback")), QString("/fallback"));
    // With no candidate and no fallback the answer is an empty optional, not an empty path.
    EXPECT_EQ(ravevExecutable({missing}, std::nullopt), std::nullopt);

    EXPECT_EQ(ravevExecutable(), std::nullopt);
    const QString installed = FakePrograms::install("ravev");
    // The same call found nothing two lines up, so a failed lookup must not be remembered.
    EXPECT_EQ(ravevExecutable(), installed);
}

TEST(ClaudeLocalEnvironment, ShadowsTheKeychainToolAndChecksTheAgentAnswers)
{
    struct Case {
        const char* name;
        QByteArray reply;
        int status;
        bool accepted;
    };
    // The number itself is free, since 2.1.284 passes too. What counts is the text after it and an
    // exit status of 0: the right reply with status 1 is refused.
    const Case cases[] = {
        {"the reference version", "2.1.283 (Claude Code)\n", 0, true},
        {"another version", "2.1.284 (Claude Code)\n", 0, true},
        {"a version without the blank", "2.1.283\n", 0, false},
        {"no version", "Claude Code\n", 0, false},
        {"a failing agent", "2.1.283 (Claude Code)\n", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString claude = FakePrograms::install("claude", c.reply, c.status);
        if (!c.accepted) {
            EXPECT_EQ(errorText([] { claudeLocalSetupEnvironment(account(Provider::claude)); }),
                      "Version locale de Claude Code non vérifiée pour un usage sans Trousseau.");
            continue;
        }
        const QProcessEnvironment environment = claudeLocalSetupEnvironment(account(Provider::claude));
        const QString folder = Sandbox::dataHome() + "/Zudev/Credentials/ClaudeNoKeychain";
        // The folder with the replaced tool stands before everything else, even the user's own
        // .local/bin, or the real tool could be found first.
        EXPECT_TRUE(environment.value("PATH").startsWith(folder + ":" + Sandbox::home() + "/.local/bin:"));
        // A link to false makes any call to `security` by name fail with status 1 and print
        // nothing.
        EXPECT_EQ(QFileInfo(folder + "/security").symLinkTarget(), "/usr/bin/false");
        EXPECT_EQ(mode(folder), 0700u);
        EXPECT_EQ(environment.value("CLAUDE_CONFIG_DIR"), localProfileDirectory(accountID, Provider::claude));
        // The setup environment carries no token; claudeLocalEnvironment is the one that adds it.
        EXPECT_FALSE(environment.contains("CLAUDE_CODE_OAUTH_TOKEN"));
        const FakePrograms::Invocation run = FakePrograms::lastInvocation(claude);
        EXPECT_EQ(run.arguments, QStringList{"--version"});
        // The version check already ran with the final search path, so even that first start of
        // the agent found the replaced tool.
        EXPECT_EQ(run.environment.value("PATH"), environment.value("PATH"));
        // The agent and everything it starts find the stand-in first.
        EXPECT_EQ(runShort("/bin/sh", {"-c", "command -v security; security"}, environment, 5),
                  (ShortRunResult{1, folder + "/security"}));
    }
}

TEST(ClaudeLocalEnvironment, RefusesWhatItCannotVouchFor)
{
    const QString folder = Sandbox::dataHome() + "/Zudev/Credentials/ClaudeNoKeychain";
    // The provider is checked before the program is looked for: no claude is installed yet, but
    // the message is about the account.
    EXPECT_EQ(errorText([] { claudeLocalSetupEnvironment(account(Provider::ravev)); }), "Compte Claude requis.");
    EXPECT_EQ(errorText([] { claudeLocalSetupEnvironment(account(Provider::claude)); }),
              "Claude Code est introuvable sur ce Mac.");

    // With the agent in place, the remaining errors can only come from what sits at the link's
    // path.
    FakePrograms::install("claude", "2.1.283 (Claude Code)\n");
    QDir().mkpath(folder);
    // A link that works but leads elsewhere is refused, not replaced: with /bin/sh as its target,
    // a call to `security` would start a shell.
    ASSERT_EQ(::symlink("/bin/sh", QFile::encodeName(folder + "/security").constData()), 0);
    EXPECT_EQ(errorText([] { claudeLocalSetupEnvironment(account(Provider::claude)); }),
              "Protection du Trousseau Claude invalide.");

    QFile::remove(folder + "/security");
    Sandbox::writeFile(folder + "/security", "#!/bin/sh\n");
    EXPECT_EQ(errorText([] { claudeLocalSetupEnvironment(account(Provider::claude)); }),
              QString::fromLocal8Bit(strerror(EINVAL)))
        << "a regular file: readlink's own error";

    QFile::remove(folder + "/security");
    // symlink() fails with EEXIST when the name is taken, even by a link whose target doesn't
    // exist.
    ASSERT_EQ(::symlink("/nonexistent/false", QFile::encodeName(folder + "/security").constData()), 0);
    EXPECT_EQ(errorText([] { claudeLocalSetupEnvironment(account(Provider::claude)); }),
              QString::fromLocal8Bit(strerror(EEXIST)))
        << "a dangling link is in the way";
}

TEST(ClaudeLocalEnvironment, AddsTheStoredToken)
{
    FakePrograms::install("claude", "2.1.283 (Claude Code)\n");
    const Account claude = account(Provider::claude);
    // The agent is installed and answers properly, so the missing token is the only thing left to
    // complain about.
    EXPECT_EQ(errorText([&] { claudeLocalEnvironment(claude); }), "Connecte Claude dans Paramètres → Comptes.");
    storeToken(claude);
    EXPECT_EQ(claudeLocalEnvironment(claude).value("CLAUDE_CODE_OAUTH_TOKEN"), *ClaudeCredentialStore::load(claude));
}

TEST(AgentRemoteCommands, BuildsTheProfileAndEnvironmentPrefixes)
{
    // $HOME stays in double quotes so the remote shell expands it, while the rest is in single
    // quotes and taken literally. Joined, they form one word even if the home folder's path has a
    // blank in it.
    const QString home = "\"$HOME\"/";
    const QString profiles = home + "'.zudev/profiles'";
    const QString accountFolder = home + "'.zudev/profiles/" + accountID + "'";
    const QString claudeProfile = home + "'.zudev/profiles/" + accountID + "/claude'";
    // The umask makes new folders private from the moment they are created; chmod then corrects
    // levels that already existed, which mkdir -p leaves as they are.
    EXPECT_EQ(remoteProfileSetupCommand(account(Provider::claude)),
              "umask 077; mkdir -p " + claudeProfile + " && chmod 700 " + profiles + " " + accountFolder + " " + claudeProfile);

    // Compared as exact text, so the order of the names counts. The trailing blank lets the
    // profile assignment follow directly.
    const QString unset = "env -u OPENAI_API_KEY -u RAVEV_API_KEY -u RAVEV_ACCESS_TOKEN -u OPENAI_BASE_URL "
                          "-u ANTHROPIC_API_KEY -u ANTHROPIC_AUTH_TOKEN -u ANTHROPIC_BASE_URL -u CLAUDE_CODE_OAUTH_TOKEN "
                          "-u CLAUDE_CODE_USE_BEDROCK -u CLAUDE_CODE_USE_VERTEX -u CLAUDE_CODE_USE_FOUNDRY ";
    EXPECT_EQ(remoteProviderEnvironment(account(Provider::ravev)),
              unset + "RAVEV_HOME=" + home + "'.zudev/profiles/" + accountID + "/ravev'");
    // The second argument puts exec in front, so the shell is replaced by the command instead of
    // waiting for it.
    EXPECT_EQ(remoteProviderEnvironment(account(Provider::ravev), true),
              "exec " + unset + "RAVEV_HOME=" + home + "'.zudev/profiles/" + accountID + "/ravev'");
    EXPECT_EQ(remoteProviderEnvironment(account(Provider::openrouter)),
              unset + "RAVEV_HOME=" + home + "'.zudev/profiles/" + accountID + "/openrouter'");
    EXPECT_EQ(remoteProviderEnvironment(account(Provider::claude)), unset + "CLAUDE_CONFIG_DIR=" + claudeProfile);

    // With a stored token, the remote shell reads it from the uploaded file into the agent's
    // environment: an assignment before the command word, never an argument of env.
    storeToken(account(Provider::claude));
    // Quoting starts afresh inside $( ), so the inner quotes don't close the outer ones.
    const QString assignment = "CLAUDE_CODE_OAUTH_TOKEN=\"$(cat " + home + "'.zudev/profiles/" + accountID
        + "/claude/oauth-token')\" ";
    // env must not unset the token here: the shell has just put it in env's environment, and -u
    // would take it out before the agent starts.
    const QString unsetKeepingToken = QString(unset).remove("-u CLAUDE_CODE_OAUTH_TOKEN ");
    EXPECT_EQ(remoteProviderEnvironment(account(Provider::claude)),
              assignment + unsetKeepingToken + "CLAUDE_CONFIG_DIR=" + claudeProfile);
    // The assignment stays ahead of exec; placed after it, the shell would take it for the name of
    // the program to run.
    EXPECT_EQ(remoteProviderEnvironment(account(Provider::claude), true),
              assignment + "exec " + unsetKeepingToken + "CLAUDE_CONFIG_DIR=" + claudeProfile);
    // A damaged token file counts as no token.
    ClaudeCredentialStore::file(account(Provider::claude)).save("damaged");
    // The full list is back, including the -u for the token, so a value already set on the remote
    // side is not passed on.
    EXPECT_EQ(remoteProviderEnvironment(account(Provider::claude)), unset + "CLAUDE_CONFIG_DIR=" + claudeProfile);
}

// The agent started through the prefix sees the token in its environment, and no program on the
// way shows it among its arguments, which any user can read in the process list.
TEST(AgentRemoteCommands, TheTokenReachesTheAgentOutsideEveryCommandLine)
{
    // A local shell stands in for the remote one, with a home of its own; an env first on the
    // search path records its arguments before handing over to the real one.
    const QString remoteHome = Sandbox::temp() + "/token-home";
    const QString tools = Sandbox::temp() + "/tools";
    const Account claude = account(Provider::claude);
    storeToken(claude);
    const QByteArray token = ClaudeCredentialStore::load(claude)->toUtf8();
    // The local store only decides that the prefix mentions a token. Its value is read from this
    // file, under the home folder given to the shell.
    Sandbox::writeFile(remoteHome + "/.zudev/profiles/" + accountID + "/claude/oauth-token", token);
    // Calls the real env by its full path; a bare name would find this script again and loop. The
    // arguments are recorded beside the script, in env.arguments.
    Sandbox::writeFile(tools + "/env", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.arguments\"\nexec /usr/bin/env \"$@\"\n");
    // The token is written without a newline, so the file can be compared byte for byte.
    Sandbox::writeFile(tools + "/agent", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.arguments\"\n"
                                         "printf %s \"$CLAUDE_CODE_OAUTH_TOKEN\" > \"$0.token\"\n");
    for (const char* name : {"/env", "/agent"})
        QFile::setPermissions(tools + name, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", remoteHome);
    environment.insert("PATH", tools + ":/usr/bin:/bin");

    for (const bool handOver : {false, true}) {
        SCOPED_TRACE(handOver ? "exec" : "child of the shell");
        // Otherwise the second pass could read the token left by the first and succeed without
        // receiving one.
        QFile::remove(tools + "/agent.token");
        const ShortRunResult result =
            runShort("/bin/sh", {"-c", remoteProviderEnvironment(claude, handOver) + " agent --flag"}, environment, 20);
        ASSERT_EQ(result.status, 0) << qPrintable(result.output);
        EXPECT_EQ(Sandbox::readFile(tools + "/agent.token"), token);
        EXPECT_EQ(Sandbox::readFile(tools + "/agent.arguments"), "--flag\n");
        const QByteArray envArguments = Sandbox::readFile(tools + "/env.arguments");
        // Shows that the recording worked, so that finding no token in it on the next line means
        // something.
        EXPECT_TRUE(envArguments.contains("CLAUDE_CONFIG_DIR=")) << envArguments.constData();
        EXPECT_FALSE(envArguments.contains(token));
    }
}

TEST(AgentRemoteCommands, RavevCommandRunsTheAgentInItsProfile)
{
    // Run by a local shell standing in for the remote one: a home of its own, ravev on its path.
    const QString remoteHome = Sandbox::temp() + "/remote-home";
    QDir().mkpath(remoteHome);
    // Starts from an empty environment, so the child gets just these three variables. The API key
    // is planted to show that the prefix removes it, and the apostrophe in "it's" would end a
    // single-quoted word if it weren't escaped.
    auto run = [&](const QString& path) {
        QProcessEnvironment environment;
        environment.insert("HOME", remoteHome);
        environment.insert("PATH", path);
        environment.insert("OPENAI_API_KEY", "leak");
        return runShort("/bin/sh", {"-c", remoteRavevCommand(account(Provider::ravev), {"exec", "--json", "it's"})},
                        environment, 10);
    };
    EXPECT_EQ(run("/usr/bin:/bin").status, 70) << "no ravev on the path";

    const QString ravev = FakePrograms::install("ravev", "ran\n");
    // The fake prints "ran" and a newline, but runShort's result comes without the newline.
    EXPECT_EQ(run(QFileInfo(ravev).path() + ":/usr/bin:/bin"), (ShortRunResult{0, "ran"}));
    const FakePrograms::Invocation invocation = FakePrograms::lastInvocation(ravev);
    EXPECT_EQ(invocation.arguments, (QStringList{"exec", "--json", "it's"}));
    // The profile path arrives with $HOME already expanded, to the home folder given to the shell.
    EXPECT_EQ(invocation.environment.value("RAVEV_HOME"), remoteHome + "/.zudev/profiles/" + accountID + "/ravev");
    EXPECT_FALSE(invocation.environment.contains("OPENAI_API_KEY"));
    // Only the home folder was made beforehand, so the command itself created these levels and
    // closed them to others.
    for (const QString& folder : {remoteHome + "/.zudev/profiles", remoteHome + "/.zudev/profiles/" + accountID,
                                  remoteHome + "/.zudev/profiles/" + accountID + "/ravev"})
        EXPECT_EQ(mode(folder), 0700u) << qPrintable(folder);

    // A multi-account router installation: its own runtime runs instead, or exit 70 without it.
    const QString router = remoteHome + "/.local/libexec/ravev-accounts/router/bin";
    QDir().mkpath(router);
    // QFile::copy keeps the permissions, so the copy can be executed like the original.
    ASSERT_TRUE(QFile::copy(ravev, router + "/ravev"));
    // The same program gave status 0 and "ran" from its first folder. Found in the router's folder
    // it is not run, and the command ends with its own message.
    const ShortRunResult missingRuntime = run(router + ":/usr/bin:/bin");
    EXPECT_EQ(missingRuntime, (ShortRunResult{70, "Ravev runtime introuvable."}));
}
