#include "runtime/ZudevError.h"
#include "state/ClaudeCredentialStore.h"
#include "support/Checks.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

namespace {
const QString accountID = QStringLiteral("0f4b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d");

Account claudeAccount(const QString& id = accountID)
{
    return {id, QStringLiteral("Claude"), Provider::claude, {}, false};
}

QString validToken()
{
    return QString::fromUtf16(ClaudeCredentialStore::tokenPrefix) + QString(87, u'A');
}

} // namespace

TEST(ClaudeCredentialStore, KeepsOneFilePerClaudeAccount)
{
    EXPECT_EQ(ClaudeCredentialStore::file(claudeAccount()).path,
              Sandbox::dataHome() + "/Zudev/Credentials/claude-0F4B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D.token");
    const QString invalid = QStringLiteral("Compte Claude invalide.");
    EXPECT_EQ(errorText([] { ClaudeCredentialStore::file({accountID, "R", Provider::ravev, {}, false}); }), invalid);
    EXPECT_EQ(errorText([] { ClaudeCredentialStore::file(claudeAccount("not-a-uuid")); }), invalid);
}

TEST(ClaudeCredentialStore, LoadsOnlyValidTokens)
{
    const PrivateCredentialFile file = ClaudeCredentialStore::file(claudeAccount());
    EXPECT_EQ(ClaudeCredentialStore::load(claudeAccount()), std::nullopt);

    const QString token = validToken();
    ASSERT_EQ(token.size(), 100);
    file.save(token.toUtf8());
    EXPECT_EQ(ClaudeCredentialStore::load(claudeAccount()), token);

    const QString invalid = QStringLiteral("Jeton de connexion Claude Zudev invalide.");
    struct Case {
        const char* name;
        QByteArray stored;
    };
    const Case cases[] = {
        {"99 characters", token.chopped(1).toUtf8()},
        {"another prefix", ("sk-ant-api03-" + QString(87, u'A')).toUtf8()},
        {"a space inside", (token.left(50) + " " + token.mid(50)).toUtf8()},
        {"a trailing line feed", (token + "\n").toUtf8()},
        {"not UTF-8", token.toUtf8() + "\xff"},
        {"combining marks do not count as characters", (token.left(90) + QString(10, QChar(0x0301))).toUtf8()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file.save(c.stored);
        EXPECT_EQ(errorText([] { ClaudeCredentialStore::load(claudeAccount()); }), invalid);
    }
}
