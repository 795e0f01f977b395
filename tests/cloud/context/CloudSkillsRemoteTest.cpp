/*
 * Checks how local cloud skills reach an SSH host. CloudSkills::reconcile writes the skills into
 * the local profile, then CloudSkillsRemote::prepare reads that profile and passes it to ssh, so
 * the order of the two calls matters. The first two tests swap in a fake ssh that answers as told
 * and keeps its arguments and input for inspection. The last one goes through a test sshd and
 * looks at the files on the host. Failures are compared by their message, which failureText
 * extracts.
 */
#include "cloud/context/CloudSkills.h"
#include "cloud/context/CloudSkillsRemote.h"
#include "model/Utilities.h"
#include "model/ZudevError.h"
#include "platform/Identifiers.h"
#include "support/FakePrograms.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

const QString user = QStringLiteral("9A8B7C6D-1111-2222-3333-444455556666");
// The hex letters are upper case here, so an expected lower-case form in a folder name or payload
// proves that the code converted it.
const QString skillID = QStringLiteral("0F8FAD5B-D9CB-469F-A165-7A86B72C950E");

CloudJSON::Object skill(const QString& content)
{
    return CloudJSON::Object{{QStringLiteral("id"), CloudJSON::string(skillID)},
                             {QStringLiteral("name"), CloudJSON::string(QStringLiteral("Revue"))},
                             {QStringLiteral("content"), CloudJSON::string(content)},
                             {QStringLiteral("description"), CloudJSON::string(QStringLiteral("Aide"))},
                             {QStringLiteral("enabledOnThisDevice"), CloudJSON::boolean(true)}};
}

// Gives the error's message, or nullopt when the work returns normally. Only these two error types
// are caught: any other exception escapes and fails the running test.
std::optional<QString> failureText(const std::function<void()>& work)
{
    try {
        work();
    } catch (const ZudevError& error) {
        return error.errorDescription();
    } catch (const CloudSkillError& error) {
        return error.errorDescription();
    }
    return std::nullopt;
}

// A fake ssh in the sandbox: what it is given, and what it answers.
class CloudSkillsRemoteTest : public testing::Test {
protected:
    const Account account{QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002"), QStringLiteral("C"), Provider::claude,
                          {}, false};
    // One message covers every failed run, whether ssh refused, ran too long or printed too much.
    // It names the alias, so the cases below have to use vps.
    const QString sync = QStringLiteral("Impossible de synchroniser les skills dans le profil Zudev de vps.");

    QString fakeSSH(const QByteArray& reply, int status = 0, const QByteArray& stderrText = {}, int delay = 0)
    {
        const QString path = FakePrograms::install(QStringLiteral("ssh"), reply, status);
        // Optional settings live in files beside the fake program. Without this cleanup, a warning
        // or delay set by one case would still apply to the next.
        QFile::remove(path + ".stderr");
        QFile::remove(path + ".delay");
        // Dropping the record makes a later lastInvocation speak only of runs made since this
        // call.
        QDir(path + ".record").removeRecursively();
        if (!stderrText.isEmpty()) Sandbox::writeFile(path + ".stderr", stderrText);
        if (delay > 0) Sandbox::writeFile(path + ".delay", QByteArray::number(delay));
        return path;
    }
};

TEST_F(CloudSkillsRemoteTest, OnlyTheInstallersOwnAnswerCounts)
{
    // Has to come first: for an account without skills prepare starts no ssh and reports success,
    // so the failing cases below would not fail.
    CloudSkills::reconcile({skill(QStringLiteral("Relis le diff."))}, {account}, user);
    // Success needs all three at once: exit status 0, standard output that is exactly OK, and an
    // end within the timeout. In the last case reply and status are right, and only the delay of 3
    // against a limit of 1 makes it fail.
    const struct {
        const char* name;
        QByteArray reply;
        int status;
        QByteArray stderrText;
        int delay;
        double timeout;
        bool succeeds;
    } cases[] = {
        {"OK", "OK\n", 0, {}, 0, 35, true},
        {"a notice of ssh on standard error", "OK\n", 0, "Warning: Permanently added 'vps' to the list of known hosts.\n", 0, 35, true},
        {"other output beside OK", "bannière\nOK\n", 0, {}, 0, 35, false},
        {"refused", "", 1, "refused: modified skill\n", 0, 35, false},
        {"OK but failed", "OK\n", 255, {}, 0, 35, false},
        {"past the time limit", "OK\n", 0, {}, 3, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ssh = fakeSSH(c.reply, c.status, c.stderrText, c.delay);
        EXPECT_EQ(failureText([&] { CloudSkillsRemote::prepare(account, "vps", ssh, std::nullopt, c.timeout); }),
                  c.succeeds ? std::nullopt : std::optional<QString>(sync));
    }

    // What the host is sent: one shared connection, the installer as the command, the skills on
    // standard input.
    const QString ssh = fakeSSH("OK\n");
    CloudSkillsRemote::prepare(account, "vps", ssh);
    const FakePrograms::Invocation run = FakePrograms::lastInvocation(ssh);
    ASSERT_TRUE(run.ran);
    EXPECT_TRUE(run.arguments.contains(QStringLiteral("ConnectTimeout=8")));
    EXPECT_TRUE(run.arguments.contains(QStringLiteral("ControlMaster=auto")));
    // ssh takes what follows the host name as the remote command, so the alias and the installer
    // must be the last two arguments, after every option.
    EXPECT_EQ(run.arguments.mid(run.arguments.size() - 2), (QStringList{"vps", CloudSkillsRemote::installerCommand()}));
    // Linux caps a single argument at 131072 bytes including its closing NUL, hence strictly less.
    // The skills travel on standard input and do not count towards this.
    EXPECT_LT(CloudSkillsRemote::installerCommand().toUtf8().size(), 128 * 1024) << "one argument of a Linux command line";
    const QJsonObject payload = QJsonDocument::fromJson(run.input).object();
    EXPECT_EQ(payload["accountID"].toString(), account.id);
    EXPECT_EQ(payload["provider"].toString(), QStringLiteral("claude"));
    const QJsonObject document = payload["documents"].toArray().first().toObject();
    // Built from the fixed prefix, the slug of the name (Revue gives revue) and the skill id in
    // lower case without hyphens.
    const QString folder = QStringLiteral("zudev-cloud-revue-0f8fad5bd9cb469fa1657a86b72c950e");
    EXPECT_EQ(document["folder"].toString(), folder);
    // The local file is the reference: the host must get its exact bytes, and a digest computed
    // over those same bytes.
    const QByteArray file = Sandbox::readFile(CloudSkills::profileDirectory(account, std::nullopt) + "/skills/" + folder + "/SKILL.md");
    EXPECT_EQ(document["content"].toString().toUtf8(), file);
    EXPECT_EQ(document["digest"].toString(), CloudSkills::digest(file));
    // The skill id is sent in lower case, while the cloud user id keeps the case it was given in.
    EXPECT_EQ(document["skillID"].toString(), skillID.toLower());
    EXPECT_EQ(document["cloudUserID"].toString(), user);

    // Any text survives the trip to the installer.
    const QString tricky = QStringLiteral("\"quoted\" \\ back\tslash\n\x01 é 漢 /");
    // Calls payload directly, without a profile on disk. The digest "d" does not belong to the
    // text, which shows that payload passes it on without comparing the two.
    const QByteArray written =
        CloudSkillsRemote::payload(account, {CloudSkillRemoteDocument{folder, tricky, user, skillID, "d"}});
    EXPECT_EQ(QJsonDocument::fromJson(written).object()["documents"].toArray().first()["content"].toString(), tricky);

    // Signed out: the host is still told, so that it removes its copies.
    CloudSkills::reconcile({}, {account}, user);
    // The fake is not reinstalled, so its record still holds the earlier run with one document.
    // Finding none below proves that ssh ran again.
    CloudSkillsRemote::prepare(account, "vps", ssh);
    EXPECT_EQ(QJsonDocument::fromJson(FakePrograms::lastInvocation(ssh).input).object()["documents"].toArray().size(), 0);
}

TEST_F(CloudSkillsRemoteTest, NothingRunsForProfilesOutsideSharedSkills)
{
    const Account openRouter{QStringLiteral("AAAAAAAA-0000-0000-0000-000000000003"), QStringLiteral("O"),
                             Provider::openrouter, {}, false};
    // A usage flag left in an OpenRouter profile must not make every remote turn fail.
    Sandbox::writeFile(CloudSkills::profileDirectory(openRouter, std::nullopt) + "/.zudev-cloud-skills-used", "1");
    const QString ssh = fakeSSH("OK\n");
    // No reconcile has run for the Claude account in this test, so it has nothing to send and
    // nothing to withdraw.
    for (const Account& quiet : {account, openRouter}) {
        EXPECT_EQ(failureText([&] { CloudSkillsRemote::prepare(quiet, "vps", ssh); }), std::nullopt);
        EXPECT_FALSE(FakePrograms::lastInvocation(ssh).ran);
    }

    // The account id becomes a folder name on the host, and one that is not a UUID is refused with
    // the same message as a bad alias.
    Account unnamed = account;
    unnamed.id = QStringLiteral("compte");
    const struct {
        const char* name;
        Account account;
        QString alias;
    } refused[] = {{"alias like an option", account, "-oProxyCommand=x"}, {"alias with a space", account, "a b"},
                   {"account id not a UUID", unnamed, "vps"}};
    // This account has no skills, and the loop above showed that it passes quietly with a good
    // alias. The error here therefore means that the arguments are checked before the profile is.
    for (const auto& c : refused)
        EXPECT_EQ(failureText([&] { CloudSkillsRemote::prepare(c.account, c.alias, ssh); }),
                  QStringLiteral("Alias SSH invalide."))
            << c.name;

    // A local skill the user edited is not sent anywhere.
    CloudSkills::reconcile({skill(QStringLiteral("Relis."))}, {account}, user);
    // The new text no longer matches the digest stored at installation. prepare then stops with
    // the local error instead of the synchronisation message, before it starts ssh.
    Sandbox::writeFile(CloudSkills::profileDirectory(account, std::nullopt)
                           + "/skills/zudev-cloud-revue-0f8fad5bd9cb469fa1657a86b72c950e/SKILL.md",
                       "mine");
    EXPECT_EQ(failureText([&] { CloudSkillsRemote::prepare(account, "vps", ssh); }),
              CloudSkillError::modifiedSkill().errorDescription());
    EXPECT_FALSE(FakePrograms::lastInvocation(ssh).ran);
}

class RemoteCloudSkills : public SshTest {};

// Through the test sshd: the installer lands the skill in the account's remote profile, and
// removes it once the local profile no longer holds it.
TEST_F(RemoteCloudSkills, TheHostsProfileMirrorsTheLocalOne)
{
    // A fresh id gives the test a remote profile of its own, so nothing left by another run can
    // satisfy the checks.
    const Account account{newIdentifier(), QStringLiteral("C"), Provider::claude, {}, false};
    CloudSkills::reconcile({skill(QStringLiteral("Relis le diff."))}, {account}, user);
    CloudSkillsRemote::prepare(account, SshServer::alias(), QStringLiteral("/usr/bin/ssh"));
    const QString remote = SshServer::home() + "/.zudev/profiles/" + account.id
        + "/claude/skills/zudev-cloud-revue-0f8fad5bd9cb469fa1657a86b72c950e";
    const SshServer::Result shown = SshServer::runAsUser("cat '" + remote + "/SKILL.md'");
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.output, Sandbox::readFile(CloudSkills::profileDirectory(account, std::nullopt)
                                              + "/skills/zudev-cloud-revue-0f8fad5bd9cb469fa1657a86b72c950e/SKILL.md"));

    CloudSkills::reconcile({}, {account}, user);
    CloudSkillsRemote::prepare(account, SshServer::alias(), QStringLiteral("/usr/bin/ssh"));
    // The second prepare sent an empty list, and the installer took that as an order to remove the
    // folder it had installed.
    EXPECT_FALSE(SshServer::exists(remote));
    SshServer::runAsUser("rm -rf ~/.zudev/profiles/" + account.id);
}

} // namespace
