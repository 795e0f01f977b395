/*
 * Checks how the list of enabled OpenRouter models is cleaned when read from the user defaults,
 * and how the API key file is loaded, with a distinct message for a missing key and for an
 * unreadable one.
 */
#include "platform/UserDefaults.h"
#include "runtime/OpenRouterSupport.h"
#include "support/Checks.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

TEST(OpenRouterModelPreferences, EnabledIDsAreNormalisedAndNeverEmpty)
{
    const QStringList featured{"deepseek/deepseek-v4.1-flash-1017", "deepseek/deepseek-v4-pro-0813"};
    struct Case {
        const char* name;
        std::optional<QVariant> stored;
        QStringList expected;
    };
    // Empty ids are removed and the first of two equal ids keeps its place, so "a", "", "b", "a"
    // gives "a", "b". If nothing remains, the featured list is returned.
    const QList<Case> cases{
        {"absent", std::nullopt, featured},
        {"duplicates and empty ids", QStringList{"a", "", "b", "a"}, QStringList{"a", "b"}},
        {"only an empty id", QStringList{""}, featured},
        {"empty list", QStringList{}, featured},
        {"one id", QStringList{"x/y"}, QStringList{"x/y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults are shared between rows, so the absent case has to remove the key
        // explicitly.
        if (c.stored) UserDefaults::shared().set(OpenRouterModelPreferences::enabledIDsKey, *c.stored);
        else UserDefaults::shared().remove(OpenRouterModelPreferences::enabledIDsKey);
        EXPECT_EQ(OpenRouterModelPreferences::enabledIDs(UserDefaults::shared()), c.expected);
    }
}

TEST(OpenRouterCredentialStore, LoadReportsWhatIsWrongWithTheKeyFile)
{
    const QString path = OpenRouterCredentialStore::file().path;
    EXPECT_TRUE(path.endsWith("/Zudev/Credentials/openrouter.key")) << qPrintable(path);
    EXPECT_EQ(errorText([] { OpenRouterCredentialStore::load(); }), "Ajoute une clé API dans Paramètres → OpenRouter.");
    // The final byte opens a two-byte UTF-8 sequence that never ends, so the key can't be decoded
    // as text.
    Sandbox::writeFile(path, "sk-or-\xc3");
    EXPECT_EQ(errorText([] { OpenRouterCredentialStore::load(); }), "OpenRouter est temporairement indisponible. Réessaie.");
    // An empty file still counts as present and loads as an empty key.
    Sandbox::writeFile(path, "");
    EXPECT_EQ(OpenRouterCredentialStore::load(), "");
    OpenRouterCredentialStore::file().save(" sk-or-v1-abc\n");
    EXPECT_EQ(OpenRouterCredentialStore::load(), " sk-or-v1-abc\n") << "as stored, not trimmed";
}
