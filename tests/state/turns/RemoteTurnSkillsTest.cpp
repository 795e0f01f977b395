#include "cloud/context/CloudSkills.h"
#include "model/Utilities.h"
#include "platform/Identifiers.h"
#include "runtime/Utilities.h"
#include "state/AppModelFixture.h"
#include "support/SshServer.h"

#include <QThreadPool>

namespace {

// A fresh turn on the test sshd with the application's own services: the account's shared skills
// reach its profile on the host before the agent starts, and a local skill that cannot be sent
// ends the turn with its text before any agent runs.
class RemoteTurnSkills : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(SshServer::require());
        ASSERT_NO_FATAL_FAILURE(SshServer::installAgent(QStringLiteral("ravev")));
        account = Account{newIdentifier(), QStringLiteral("Ravev distant"), Provider::ravev, Sandbox::home(), false};
        chatID = newIdentifier();
        store().save(account);
        Sandbox::writeFile(localProfileDirectory(account.id, Provider::ravev) + "/auth.json", R"({"token":"t"})");
        ChatThread thread = addThread(chatID, 1'800'000'000.0, remoteHostID, SshServer::home() + "/projet-" + chatID);
        thread.accountID = account.id;
        store().save(thread);
        ASSERT_EQ(SshServer::runAsUser("mkdir -p " + shellQuoted(thread.workDirectory)).status, 0);
        ASSERT_NO_FATAL_FAILURE(SshServer::writeFile(
            profile() + "/ravev.scenario",
            R"({"type":"thread.started","thread_id":"R-1"})"
            "\n"
            R"({"type":"item.completed","item":{"id":"i9","type":"agent_message","text":"Voilà."}})"
            "\n"));
        CloudSkills::reconcile({CloudJSON::Object{{"id", CloudJSON::string("0F8FAD5B-D9CB-469F-A165-7A86B72C950E")},
                                                  {"name", CloudJSON::string("Revue")},
                                                  {"content", CloudJSON::string("Relis le diff.")},
                                                  {"description", CloudJSON::string("Aide")},
                                                  {"enabledOnThisDevice", CloudJSON::boolean(true)}}},
                               {account}, QStringLiteral("9A8B7C6D-1111-2222-3333-444455556666"));
        makeModel(Options{.injectStore = true, .builtInRuntimes = true, .builtInMemory = true});
    }
    void TearDown() override
    {
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        SshServer::runAsUser(QStringLiteral("rm -rf .zudev/runs/%1 .zudev/profiles/%2 .zudev/attachments/%1 projet-%1")
                                 .arg(chatID, account.id));
        SshServer::closeMasterConnections();
        AppModelTest::TearDown();
    }

    QString profile() const { return SshServer::home() + "/.zudev/profiles/" + account.id + "/ravev"; }
    QString skillFile() const { return "/skills/zudev-cloud-revue-0f8fad5bd9cb469fa1657a86b72c950e/SKILL.md"; }
    void turn()
    {
        ASSERT_TRUE(model().sendMessage(QStringLiteral("Relis"), chatID, false));
        ASSERT_TRUE(waitWithClock([&] { return !model().isBusy(chatID); }, 60000));
    }

    Account account;
    QString chatID;
};

TEST_F(RemoteTurnSkills, TheHostReceivesTheSkillsBeforeTheAgentStarts)
{
    turn();
    EXPECT_FALSE(model().errorText()) << model().errorText().value_or(QString()).toStdString();
    EXPECT_TRUE(SshServer::exists(profile() + skillFile()));
    EXPECT_TRUE(SshServer::exists(profile() + "/ravev.record")) << "the agent ran";
}

TEST_F(RemoteTurnSkills, ASkillThatCannotBeSentEndsTheTurnBeforeTheAgent)
{
    Sandbox::writeFile(localProfileDirectory(account.id, Provider::ravev) + skillFile(), "modifié");
    turn();
    EXPECT_EQ(model().errorText().value_or(QString()), CloudSkillError::modifiedSkill().errorDescription());
    EXPECT_FALSE(SshServer::exists(profile() + "/ravev.record")) << "no agent ran";
    EXPECT_FALSE(SshServer::exists(profile() + skillFile()));
}

} // namespace
