/*
 * Checks how the app runs git and shell scripts for a project, on this machine and over ssh, by
 * comparing the status and text that come back. Local tests work in sandbox folders; remote ones
 * use the SshTest fixture and remove their folders at the end. gitCommand's output is compared as
 * it comes, while script output first goes through cleanRemoteCodeOutput. The rest covers that
 * cleaning, the parsing of object ids and integers, and the refusal of unusable ssh aliases.
 */
#include "code/workspace/GitFixture.h"
#include "code/workspace/ProjectCommands.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

// Defined beside the runShort tests.
void PrintTo(const ShortRunResult& result, std::ostream* out);

namespace {
Host localHost()
{
    return Host{"LOCAL", "Ce Mac", std::nullopt, "/"};
}
// The default argument is evaluated at each call that omits it, so a test passing its own alias
// does not ask SshServer for one.
Host remoteHost(const QString& alias = SshServer::alias())
{
    return Host{"REMOTE", "Serveur", alias, "/"};
}
// Prints each argument git receives as one shell-quoted word, each after a blank.
const QStringList echoArguments{QStringLiteral("rev-parse"), QStringLiteral("--sq-quote")};
} // namespace

TEST(ProjectCommands, CleansRemoteOutput)
{
    struct Case {
        const char* name;
        QString raw;
        QString expected;
    };
    // The rows fix the order of the rules. Text up to the first full marker line is dropped, and a
    // second marker is plain payload. Noise lines must match whole and in case: "download v9 of
    // something" goes, "Download v2" stays. Line breaks at the ends are trimmed, blanks are not.
    // In "download v1\nx\n__ZUDEV_OUTPUT__" the marker lacks its line break, so only the first
    // line goes.
    const Case cases[] = {
        {"payload after the marker", "Warning: something\n__ZUDEV_OUTPUT__\n\nline 1\nline 2\n\n", "line 1\nline 2"},
        {"a later marker is payload", "__ZUDEV_OUTPUT__\na\n__ZUDEV_OUTPUT__\nb", "a\n__ZUDEV_OUTPUT__\nb"},
        {"blanks at the ends stay", "__ZUDEV_OUTPUT__\n  x\t\n", "  x\t"},
        {"marker followed by line breaks only", "__ZUDEV_OUTPUT__\n\r\n\n", ""},
        {"a marker without its line break is no marker", "download v1\nx\n__ZUDEV_OUTPUT__", "x\n__ZUDEV_OUTPUT__"},
        {"noise lines go", "version mismatch: client 1 server 2\ndownload v9 of something\nDirect connections disabled.\nkept",
         "kept"},
        {"near misses stay", "Direct connections disabled. \nDownload v2\nversion mismatch: client\nok",
         "Direct connections disabled. \nDownload v2\nversion mismatch: client\nok"},
        {"CR LF does not end a line", "Direct connections disabled.\r\nnext", "Direct connections disabled.\r\nnext"},
        {"empty lines inside stay", "\na\n\nb\n", "a\n\nb"},
        {"other line separators are trimmed", QStringLiteral("\u2028a\u0085"), "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cleanRemoteCodeOutput(c.raw), c.expected);
    }
}

TEST(ProjectCommands, LocalGitRunsInTheFolder)
{
    const GitRepo repo(Sandbox::root() + QStringLiteral("/it's a repo"));
    repo.write("file.txt", "x");
    // --others lists untracked files, so file.txt appears without being added; the line break git
    // prints after it is gone from the result.
    EXPECT_EQ(gitCommand(localHost(), repo.path(), {QStringLiteral("ls-files"), QStringLiteral("--others")}, 10),
              (ShortRunResult{0, "file.txt"}));
    // The leading blank of git's output survives, the empty argument is still a word, and the
    // quote in "it's" comes back as '\'' in git's own quoting.
    EXPECT_EQ(gitCommand(localHost(), repo.path(), echoArguments + QStringList{"a b", "", "it's"}, 10),
              (ShortRunResult{0, " 'a b' '' 'it'\\''s'"}));

    // A missing folder is answered with the app's own French message and status 1, not with an
    // error from git.
    const ShortRunResult missing = gitCommand(localHost(), Sandbox::root() + "/missing", {"status"}, 10);
    EXPECT_EQ(missing, (ShortRunResult{1, "Dossier introuvable : " + Sandbox::root() + "/missing"}));
}

TEST(ProjectCommands, GitMessagesAreNotTranslated)
{
    // A French user's git speaks French unless told otherwise; what we read must not change.
    ASSERT_NO_FATAL_FAILURE(useFrenchGit());

    // The root folder is expected to be in no repository, so git ends with 128, its status for
    // fatal errors, and the text shows the language.
    const ShortRunResult result = gitCommand(localHost(), "/", {"rev-parse", "--git-dir"}, 10);
    EXPECT_EQ(result.status, 128);
    EXPECT_TRUE(result.output.startsWith("fatal: not a git repository")) << result.output.toStdString();
}

TEST(ProjectCommands, LocalTimeOutIsTheCallers)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    // An alias starting with "!" is run by git as a shell command, which gives a git call of known
    // length.
    repo.git({"config", "alias.slow", "!sleep 20"});
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(gitCommand(localHost(), repo.path(), {"slow"}, 1), (ShortRunResult{-1, "Délai dépassé pour git."}));
    // Far below the 20 seconds of the sleep, so the call was cut short and not merely reported
    // late.
    EXPECT_LT(timer.elapsed(), 8000);
}

TEST(ProjectCommands, ScriptsRunLocallyThroughSh)
{
    const QString folder = Sandbox::root() + "/it's here";
    QDir().mkpath(folder);
    // The second argument continues the command that projectScript starts for the folder, hence
    // its leading &&. pwd then proves the working directory, and the x that printf worked.
    const ShortRunResult result =
        runProjectScript(localHost(), projectScript(folder, " && pwd && printf 'x\\n'"), 10, 10);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(cleanRemoteCodeOutput(result.output), folder + "\nx");
    // The sleep of 3 outlasts the first limit of 1 but not the second of 10, so the time-out shows
    // that the first one applies locally.
    EXPECT_EQ(runProjectScript(localHost(), "sleep 3", 1, 10), (ShortRunResult{-1, "Délai dépassé pour sh."}));
}

TEST(ProjectCommands, ObjectIdsAndIntegers)
{
    // The accepted lengths are 40 and 64 digits, those of SHA-1 and SHA-256, in lower case only.
    // The last case has the right length, 39 + 1, but "g" is no hexadecimal digit.
    EXPECT_TRUE(isGitObjectID(QString(40, u'a')));
    EXPECT_TRUE(isGitObjectID(QString(64, u'0')));
    EXPECT_FALSE(isGitObjectID(QString(39, u'a')));
    EXPECT_FALSE(isGitObjectID(QString(65, u'a')));
    EXPECT_FALSE(isGitObjectID(QString(40, u'A')));
    EXPECT_FALSE(isGitObjectID(QString(39, u'a') + u'g'));

    // Both ends of the 64-bit range parse. One more than the maximum gives nullopt instead of
    // wrapping round, as do a lone sign and empty text.
    EXPECT_EQ(parseDecimalInteger(u"-9223372036854775808"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(parseDecimalInteger(u"9223372036854775807"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(parseDecimalInteger(u"9223372036854775808"), std::nullopt);
    EXPECT_EQ(parseDecimalInteger(u"+"), std::nullopt);
    EXPECT_EQ(parseDecimalInteger(u""), std::nullopt);
}

TEST(ProjectCommands, RejectedAliasRunsNothing)
{
    // An empty alias names no host, one with a leading dash would be read by ssh as an option, and
    // one with a blank is not a single word. No server is needed, because the refusal comes before
    // any connection.
    for (const QString& alias : {QString(), QStringLiteral("-oProxyCommand=x"), QStringLiteral("a b")}) {
        EXPECT_EQ(gitCommand(remoteHost(alias), "/", {"status"}, 5), (ShortRunResult{-1, "Alias SSH invalide"}));
        EXPECT_EQ(runProjectScript(remoteHost(alias), "true", 5, 5), (ShortRunResult{-1, "Alias SSH invalide"}));
    }
}

class RemoteProjectCommands : public SshTest {};

TEST_F(RemoteProjectCommands, QuotesFolderAndArgumentsAsWords)
{
    // The name holds both kinds of quotes, blanks and a $HOME that must stay as written.
    const QString folder = RemoteFolder::create("it's a \"folder\" $HOME");
    RemoteFolder::run(folder, "git init -q");
    struct Case {
        const char* name;
        QStringList arguments;
        QString expected;
    };
    const Case cases[] = {
        {"blanks stay inside one word", {"a b", "c"}, " 'a b' 'c'"},
        {"an empty argument stays", {"", "x"}, " '' 'x'"},
        {"quotes and shell syntax arrive verbatim", {"it's", "$(id)", ";", "*"}, " 'it'\\''s' '$(id)' ';' '*'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments pass through a shell on the server, where an unquoted $(id) would be run,
        // ";" would end the command and "*" would become file names.
        EXPECT_EQ(gitCommand(remoteHost(), folder, echoArguments + c.arguments, 10), (ShortRunResult{0, c.expected}));
    }
    // Git reports the folder it really ran in, so equality shows that no part of the name was
    // expanded on the way.
    EXPECT_EQ(gitCommand(remoteHost(), folder, {"rev-parse", "--show-toplevel"}, 10), (ShortRunResult{0, folder}));
    RemoteFolder::remove(folder);
}

TEST_F(RemoteProjectCommands, FailuresComeBackAsStatusAndText)
{
    const ShortRunResult missing = gitCommand(remoteHost(), SshServer::home() + "/missing folder", {"status"}, 10);
    EXPECT_NE(missing.status, 0);
    // The marker is taken out of failed output too, so it can't reach a message shown to the user.
    EXPECT_FALSE(missing.output.contains("__ZUDEV_OUTPUT__"));
    EXPECT_TRUE(missing.output.contains("missing folder")) << missing.output.toStdString();

    const ShortRunResult closed = gitCommand(remoteHost(SshServer::closedAlias()), "/", {"status"}, 10);
    // 255 is the status ssh itself uses when it can't connect; a remote command's own status would
    // be passed through.
    EXPECT_EQ(closed.status, 255);
}

TEST_F(RemoteProjectCommands, RemoteGitGetsAtLeastFifteenSeconds)
{
    const QString folder = RemoteFolder::create();
    // The alias needs 2 seconds and the call below allows 1, so "done" can arrive only if
    // gitCommand raises the limit for a remote host.
    RemoteFolder::run(folder, "git init -q && git config alias.slow '!sleep 2; echo done'");
    EXPECT_EQ(gitCommand(remoteHost(), folder, {"slow"}, 1), (ShortRunResult{0, "done"}));
    // For a remote host the two limits are given separately: the script gets through with 1 as the
    // first and 10 as the second.
    const ShortRunResult script = runProjectScript(remoteHost(), projectScript(folder, " && echo ok"), 1, 10);
    EXPECT_EQ(script.status, 0);
    EXPECT_EQ(cleanRemoteCodeOutput(script.output), "ok");
    RemoteFolder::remove(folder);
}
