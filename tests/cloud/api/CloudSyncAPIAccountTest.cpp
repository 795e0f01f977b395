/*
 * Checks how the cloud client signs in and out and how it handles preferences, SSH templates and
 * skills, against a test server that records the requests it gets. A test makes a call, lets
 * awaited() or expectCloudError() settle it, then looks at the server's last request, so those
 * checks must come before the next call. The session lives in storage that clients of the same
 * address share, which is why a sign-out through one client is felt by another.
 */
#include "cloud/api/CloudClientSupport.h"

#include <QJsonArray>

namespace {

TEST_F(CloudClientTest, SignInStoresTheSessionBeforeReturningIt)
{
    EXPECT_FALSE(client->currentSession().has_value());
    const CloudAuthSession session = signIn();
    EXPECT_EQ(server.lastRequest()["path"].toString(), "/v1/auth/register");
    // Registering happens before any session exists, so it must go out without a bearer token.
    EXPECT_FALSE(server.lastRequest()["headers"].toObject().contains("authorization"));
    EXPECT_EQ(lastJSONBody(), (QJsonObject{{"email", "ana@example.org"}, {"password", "mot de passe"},
                                           {"deviceName", "poste-ana"}, {"platform", "linux"}}));
    EXPECT_EQ(client->currentSession(), session);
    EXPECT_EQ(session.user.email, "ana@example.org");

    // A second client of the same address finds the session; signing out there is seen here.
    const auto other = makeClient(server.baseURL("/"));
    EXPECT_EQ(other->currentSession(), session);
    other->signOut();
    expectCloudError(client->preferences(), CloudAPIError::notAuthenticated());
    // A second sign-out finds no session to remove and must not throw.
    other->signOut();

    const CloudAuthSession again = logIn(*client);
    EXPECT_EQ(server.lastRequest()["path"].toString(), "/v1/auth/login");
    // The device id outlives the sign-out: logging in again gives the same device.
    EXPECT_EQ(again.deviceId, session.deviceId);
    EXPECT_EQ(client->currentSession(), again);
}

TEST_F(CloudClientTest, ARefusedSignInStoresNothing)
{
    // Registers the address. Signing out then ends the session but not the account, so registering
    // the same address again is a conflict.
    signIn();
    client->signOut();
    expectCloudError(client->registerAccount("ana@example.org", "x", "poste", "linux"), CloudAPIError::conflict());
    expectCloudError(client->login("ana@example.org", "faux", "poste", "linux"), CloudAPIError::unauthorized());
    // The password is right this time, but the scripted answer has no expiry, so decoding fails
    // and nothing may be stored.
    server.script(QJsonObject{{"text", R"({"token":"t","deviceId":"d","user":{"id":"u","email":"e"}})"}});
    EXPECT_TRUE(failureAs<CloudJSONError>(client->login("ana@example.org", "mot de passe", "poste", "linux")));
    EXPECT_FALSE(client->currentSession().has_value());
}

TEST_F(CloudClientTest, PreferencesSendExactlyTheGivenObject)
{
    signIn();
    EXPECT_EQ(awaited(client->updatePreferences({})), CloudJSON::read(R"({"preferences":{}})"));
    EXPECT_EQ(server.lastRequest()["method"].toString(), "PATCH");
    EXPECT_EQ(server.lastBody(), "{}");
    EXPECT_EQ(server.lastRequest()["headers"].toObject()["content-type"].toString(), "application/json");

    awaited(client->updatePreferences({{"theme", CloudJSON::string("dark")}, {"fontSize", CloudJSON::number(14)}}));
    // Keys are written in sorted order, so fontSize comes before theme although theme was given
    // first.
    EXPECT_EQ(server.lastBody(), R"({"fontSize":14,"theme":"dark"})");
    EXPECT_EQ(awaited(client->preferences()), CloudJSON::read(R"({"preferences":{"theme":"dark","fontSize":14}})"));
}

TEST_F(CloudClientTest, SSHTemplatesLeaveOutWhatIsNotGiven)
{
    signIn();
    const CloudJSON added = awaited(client->addSSHTemplate("Atelier", "atelier.example.org", 22));
    // The three optional fields leave no key at all, not even a null.
    EXPECT_EQ(server.lastBody(), R"({"host":"atelier.example.org","label":"Atelier","port":22})");
    awaited(client->addSSHTemplate("Relais", "r.example.org", 2222, QString("ana"), QString("bastion"), QString("peer")));
    EXPECT_EQ(lastJSONBody(), (QJsonObject{{"label", "Relais"}, {"host", "r.example.org"}, {"port", 2222}, {"username", "ana"},
                                           {"proxyJump", "bastion"}, {"netbirdPeer", "peer"}}));

    const QString id = added.objectValue()["template"].objectValue()["id"].stringValue();
    awaited(client->enableSSHTemplate(id, true));
    EXPECT_EQ(server.lastRequest()["method"].toString(), "PUT");
    EXPECT_EQ(server.lastBody(), R"({"enabled":true})");
    const CloudJSON listed = awaited(client->sshTemplates());
    const CloudJSON::Array templates = listed.objectValue()["templates"].arrayValue();
    // Stops on a wrong size, because the next lines index both entries. Atelier, enabled above, is
    // listed first.
    ASSERT_EQ(templates.size(), 2);
    EXPECT_TRUE(templates[0].objectValue()["enabledOnThisDevice"].boolValue());
    EXPECT_FALSE(templates[1].objectValue()["enabledOnThisDevice"].boolValue());
}

TEST_F(CloudClientTest, SkillsAreAddedListedAndEnabled)
{
    signIn();
    const CloudJSON added = awaited(client->addSkill("revue", "# Revue", "Relit le code"));
    EXPECT_EQ(lastJSONBody(), (QJsonObject{{"name", "revue"}, {"content", "# Revue"}, {"description", "Relit le code"}}));
    const QString id = added.objectValue()["skill"].objectValue()["id"].stringValue();
    awaited(client->enableSkill(id, false));
    EXPECT_EQ(server.lastBody(), R"({"enabled":false})");
    // Switching a skill off does not take it out of the list.
    EXPECT_EQ(awaited(client->skills()).objectValue()["skills"].arrayValue().size(), 1);
    expectCloudError(client->enableSkill("inconnu", true), CloudAPIError::server(404));
}

} // namespace
