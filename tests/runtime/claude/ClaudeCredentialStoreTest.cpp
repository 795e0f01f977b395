#include "model/ZudevError.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "support/Checks.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
const QString accountID = QStringLiteral("0f4b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d");

Account claudeAccount(const QString& id = accountID)
{
    return {id, QStringLiteral("Claude"), Provider::claude, {}, false};
}

QString validToken()
{
    const QString prefix = QString::fromUtf16(ClaudeCredentialStore::tokenPrefix);
    return prefix + QString(ClaudeCredentialStore::minimumTokenLength - prefix.size(), u'A');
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

TEST(ClaudeCredentialStore, SavesOnlyValidTokensTrimmed)
{
    const QString token = validToken();
    const QString refused = QStringLiteral("Colle un jeton OAuth Claude obtenu avec claude setup-token.");
    struct Case {
        const char* name;
        QString pasted;
        QString result; // the stored token, or the error
    };
    const Case cases[] = {
        {"as is", token, token},
        {"surrounding spaces and a trailing line break", "  " + token + "\n", token},
        {"99 characters", token.chopped(1), refused},
        {"a space inside", token.left(50) + " " + token.mid(51), refused},
        {"a no-break space inside", token.left(50) + QChar(0x00A0) + token.mid(51), refused},
        {"another prefix", "sk-ant-api03-" + token.mid(13), refused},
        {"the prefix in capitals", token.left(10).toUpper() + token.mid(10), refused},
        {"empty", QString(), refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClaudeCredentialStore::clear(claudeAccount());
        const QString error = errorText([&] { ClaudeCredentialStore::save(c.pasted, claudeAccount()); });
        if (c.result == refused) {
            EXPECT_EQ(error, refused);
            EXPECT_EQ(ClaudeCredentialStore::load(claudeAccount()), std::nullopt) << "nothing written";
        } else {
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(ClaudeCredentialStore::load(claudeAccount()), c.result);
        }
    }
    // The file is private, and a lower-case id names the same file as its upper-case form.
    const QFileInfo file(ClaudeCredentialStore::file(claudeAccount()).path);
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    EXPECT_EQ(ClaudeCredentialStore::load(claudeAccount(accountID.toLower())), std::nullopt);
    ClaudeCredentialStore::save(token, claudeAccount(accountID.toLower()));
    EXPECT_EQ(ClaudeCredentialStore::load(claudeAccount(accountID.toUpper())), token);
}

TEST(ClaudeCredentialStore, ClearsWhetherOrNotAFileIsThere)
{
    ClaudeCredentialStore::save(validToken(), claudeAccount());
    ClaudeCredentialStore::clear(claudeAccount());
    EXPECT_EQ(ClaudeCredentialStore::load(claudeAccount()), std::nullopt);
    EXPECT_EQ(errorText([] { ClaudeCredentialStore::clear(claudeAccount()); }), "(no error)") << "twice";
    EXPECT_EQ(errorText([] { ClaudeCredentialStore::clear({accountID, "R", Provider::ravev, {}, false}); }),
              "Compte Claude invalide.");

    // A folder in the file's place cannot be deleted as a file.
    QDir().mkpath(ClaudeCredentialStore::file(claudeAccount()).path + "/inside");
    EXPECT_EQ(errorText([] { ClaudeCredentialStore::clear(claudeAccount()); }),
              "Impossible d’effacer les identifiants Zudev.");
}
