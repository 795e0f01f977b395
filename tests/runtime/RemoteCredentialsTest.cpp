#include "model/ZudevError.h"
#include "platform/Identifiers.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "runtime/Utilities.h"
#include "support/Checks.h"
#include "support/FakePrograms.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <gtest/gtest.h>

namespace {

Account makeAccount(Provider provider)
{
    return {newIdentifier(), QStringLiteral("Compte"), provider, {}, false};
}


QString storeClaudeToken(const Account& account, QChar fill = u'T')
{
    const QString token = QString::fromUtf16(ClaudeCredentialStore::tokenPrefix) + QString(90, fill);
    ClaudeCredentialStore::file(account).save(token.toUtf8());
    return token;
}

const QString sshRunsNothing = QStringLiteral("(no ssh run)");

} // namespace

// Checks made before any ssh run, with a recording program standing in for ssh.
TEST(CredentialUploads, RefuseWrongAccountsAndAliasesBeforeSsh)
{
    const QString ssh = FakePrograms::install("ssh");
    const Account claude = makeAccount(Provider::claude);
    const Account openRouter = makeAccount(Provider::openrouter);
    const Account ravev = makeAccount(Provider::ravev);
    storeClaudeToken(claude);
    struct Case {
        const char* name;
        std::function<void()> call;
        QString error;
    };
    const Case cases[] = {
        {"Claude upload for a Ravev account", [&] { ensureRemoteClaudeAuthentication(ravev, "box", ssh); }, "Compte Claude requis."},
        {"Claude removal for an OpenRouter account", [&] { removeRemoteClaudeAuthentication(openRouter, "box", ssh); },
         "Compte Claude requis."},
        {"OpenRouter upload for a Claude account", [&] { uploadRemoteOpenRouterCredential("key", claude, "box", ssh); },
         "Compte OpenRouter requis."},
        {"OpenRouter ensure for a Ravev account", [&] { ensureRemoteOpenRouterAuthentication(ravev, "box"); },
         "Compte OpenRouter requis."},
        {"OpenRouter removal for a Claude account", [&] { removeRemoteOpenRouterAuthentication(claude, "box"); },
         "Compte OpenRouter requis."},
        {"an empty OpenRouter key", [&] { uploadRemoteOpenRouterCredential("", openRouter, "box", ssh); },
         "Identifiants Zudev invalides."},
        {"Ravev with an option as alias", [&] { ensureRemoteRavevAuthentication(ravev, "-oProxyCommand=touch x", ssh); },
         "Alias SSH invalide."},
        {"Claude with an option as alias", [&] { ensureRemoteClaudeAuthentication(claude, "-o", ssh); }, "Alias SSH invalide."},
        {"Claude removal with a blank alias", [&] { removeRemoteClaudeAuthentication(claude, "a b", ssh); }, "Alias SSH invalide."},
        {"OpenRouter upload with an empty alias", [&] { uploadRemoteOpenRouterCredential("k", openRouter, "", ssh); },
         "Alias SSH invalide."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorText(c.call), c.error);
    }
    EXPECT_FALSE(FakePrograms::lastInvocation(ssh).ran);
}

TEST(CredentialUploads, SecretsTravelOnStandardInputOnly)
{
    const QString ssh = FakePrograms::install("ssh");
    const Account claude = makeAccount(Provider::claude);

    ensureRemoteClaudeAuthentication(claude, "box", ssh);
    EXPECT_FALSE(FakePrograms::lastInvocation(ssh).ran) << "no stored token, no ssh run";

    const QString token = storeClaudeToken(claude);
    ensureRemoteClaudeAuthentication(claude, "box", ssh);
    FakePrograms::Invocation run = FakePrograms::lastInvocation(ssh);
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.input, token.toUtf8());
    EXPECT_FALSE(run.arguments.join(u' ').contains(token));
    EXPECT_EQ(run.arguments.mid(run.arguments.size() - 2, 1), QStringList{"box"});
    EXPECT_TRUE(run.arguments.contains("ConnectTimeout=8"));
    EXPECT_FALSE(run.arguments.contains("ServerAliveInterval=15"));

    const Account openRouter = makeAccount(Provider::openrouter);
    uploadRemoteOpenRouterCredential("sk-or-secret", openRouter, "box", ssh);
    run = FakePrograms::lastInvocation(ssh);
    EXPECT_EQ(run.input, "sk-or-secret");
    EXPECT_FALSE(run.arguments.join(u' ').contains("sk-or-secret"));
}

TEST(CredentialUploads, OpenRouterNeedsAReadableLocalKey)
{
    const Account openRouter = makeAccount(Provider::openrouter);
    const QString path = OpenRouterCredentialStore::file().path;
    EXPECT_EQ(errorText([&] { ensureRemoteOpenRouterAuthentication(openRouter, "box"); }),
              "Ajoute une clé API dans Paramètres → OpenRouter.");
    Sandbox::writeFile(path, "");
    EXPECT_EQ(errorText([&] { ensureRemoteOpenRouterAuthentication(openRouter, "box"); }),
              "Ajoute une clé API dans Paramètres → OpenRouter.");
    Sandbox::writeFile(path, "sk-or-\xff");
    EXPECT_EQ(errorText([&] { ensureRemoteOpenRouterAuthentication(openRouter, "box"); }),
              "OpenRouter est temporairement indisponible. Réessaie.");
    OpenRouterCredentialStore::file().save("sk-or-v1-key");
    EXPECT_EQ(errorText([&] { ensureRemoteOpenRouterAuthentication(openRouter, "-bad"); }), "Alias SSH invalide.");
}

class RemoteCredentials : public SshTest {
protected:
    void TearDown() override
    {
        for (const QString& id : m_accounts) SshServer::runAsUser("rm -rf .zudev/profiles/" + id);
        SshTest::TearDown();
    }

    Account account(Provider provider)
    {
        Account made = makeAccount(provider);
        m_accounts << made.id;
        return made;
    }

    static QString profile(const Account& account)
    {
        return ".zudev/profiles/" + account.id + "/" + providerFolderName(account.provider);
    }

    // "<mode> <content>" of a remote file, or the shell's complaint.
    static QString remoteFile(const QString& path)
    {
        return QString::fromUtf8(SshServer::runAsUser("printf '%s ' \"$(stat -c %a " + path + ")\"; cat " + path).output);
    }

    static void expectPrivateFolders(const Account& account)
    {
        const QString folders = ".zudev/profiles .zudev/profiles/" + account.id + " " + profile(account);
        EXPECT_EQ(SshServer::runAsUser("stat -c %a " + folders).output, "700\n700\n700\n");
    }

private:
    QStringList m_accounts;
};

TEST_F(RemoteCredentials, RavevAuthIsCopiedOnlyWhereMissingOrEmpty)
{
    const Account ravev = account(Provider::ravev);
    const QString local = localProfileDirectory(ravev.id, Provider::ravev) + "/auth.json";
    const QString remote = profile(ravev) + "/auth.json";

    Sandbox::writeFile(local, "");
    EXPECT_EQ(errorText([&] { ensureRemoteRavevAuthentication(ravev, SshServer::alias()); }),
              "Connecte ce compte Ravev dans Zudev sur ce Mac ou sur ce serveur.");

    Sandbox::writeFile(local, "{\"first\":1}");
    ensureRemoteRavevAuthentication(ravev, SshServer::alias());
    EXPECT_EQ(remoteFile(remote), "600 {\"first\":1}");
    expectPrivateFolders(ravev);

    // A non-empty remote file is left alone, whatever the local one says.
    Sandbox::writeFile(local, "{\"second\":2}");
    ensureRemoteRavevAuthentication(ravev, SshServer::alias());
    EXPECT_EQ(remoteFile(remote), "600 {\"first\":1}");

    // An empty remote file is replaced.
    SshServer::runAsUser(": > " + remote);
    ensureRemoteRavevAuthentication(ravev, SshServer::alias());
    EXPECT_EQ(remoteFile(remote), "600 {\"second\":2}");
    EXPECT_EQ(SshServer::runAsUser("ls -A " + profile(ravev)).output, "auth.json\n") << "no temporary file left";
}

TEST_F(RemoteCredentials, ClaudeTokenIsReplacedAndRemoved)
{
    const Account claude = account(Provider::claude);
    const QString remote = profile(claude) + "/oauth-token";

    const QString first = storeClaudeToken(claude, u'A');
    ensureRemoteClaudeAuthentication(claude, SshServer::alias());
    EXPECT_EQ(remoteFile(remote), "600 " + first);
    expectPrivateFolders(claude);

    const QString second = storeClaudeToken(claude, u'B');
    ensureRemoteClaudeAuthentication(claude, SshServer::alias());
    EXPECT_EQ(remoteFile(remote), "600 " + second);

    SshServer::runAsUser("echo '{}' > " + profile(claude) + "/.credentials.json");
    removeRemoteClaudeAuthentication(claude, SshServer::alias());
    EXPECT_EQ(SshServer::runAsUser("ls -A " + profile(claude)).output, "");
    removeRemoteClaudeAuthentication(claude, SshServer::alias()); // twice: nothing left to remove, no error
}

TEST_F(RemoteCredentials, OpenRouterKeyIsUploadedAndRemoved)
{
    const Account openRouter = account(Provider::openrouter);
    const QString remote = profile(openRouter) + "/api-key";
    OpenRouterCredentialStore::file().save(" sk-or-v1-key \n");

    ensureRemoteOpenRouterAuthentication(openRouter, SshServer::alias());
    EXPECT_EQ(SshServer::runAsUser("stat -c %a " + remote + "; od -c " + remote + " | head -1").output,
              "600\n0000000       s   k   -   o   r   -   v   1   -   k   e   y      \\n\n")
        << "the key is sent as stored, untrimmed";
    expectPrivateFolders(openRouter);

    removeRemoteOpenRouterAuthentication(openRouter, SshServer::alias());
    EXPECT_EQ(SshServer::runAsUser("ls -A " + profile(openRouter)).output, "");
    removeRemoteOpenRouterAuthentication(openRouter, SshServer::alias());
}

TEST_F(RemoteCredentials, UnreachableHostGivesEachOperationsOwnText)
{
    const Account ravev = account(Provider::ravev);
    const Account claude = account(Provider::claude);
    const Account openRouter = account(Provider::openrouter);
    storeClaudeToken(claude);
    const QString closed = SshServer::closedAlias();
    struct Case {
        const char* name;
        std::function<void()> call;
        QString error;
    };
    const Case cases[] = {
        {"Ravev", [&] { ensureRemoteRavevAuthentication(ravev, closed); }, "Connexion SSH indisponible pour le compte Ravev."},
        {"Claude upload", [&] { ensureRemoteClaudeAuthentication(claude, closed); }, "Impossible de préparer Claude sur ce serveur."},
        {"Claude removal", [&] { removeRemoteClaudeAuthentication(claude, closed); },
         "Impossible de déconnecter Claude de ce serveur."},
        {"OpenRouter upload", [&] { uploadRemoteOpenRouterCredential("key", openRouter, closed); },
         "Impossible de préparer OpenRouter sur ce serveur."},
        {"OpenRouter removal", [&] { removeRemoteOpenRouterAuthentication(openRouter, closed); },
         "Impossible de retirer la clé OpenRouter de ce serveur."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorText(c.call), c.error);
    }
}
