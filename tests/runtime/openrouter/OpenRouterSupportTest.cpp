#include "platform/UserDefaults.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "support/Checks.h"
#include "support/Sandbox.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(OpenRouterModelPreferences, EnabledIDsAreNormalisedAndNeverEmpty)
{
    const QStringList featured{"deepseek/deepseek-v4.1-flash-1017", "deepseek/deepseek-v4-pro-0813"};
    struct Case {
        const char* name;
        std::optional<QVariant> stored;
        QStringList expected;
    };
    const QList<Case> cases{
        {"absent", std::nullopt, featured},
        {"duplicates and empty ids", QStringList{"a", "", "b", "a"}, QStringList{"a", "b"}},
        {"only an empty id", QStringList{""}, featured},
        {"empty list", QStringList{}, featured},
        {"one id", QStringList{"x/y"}, QStringList{"x/y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
    Sandbox::writeFile(path, "sk-or-\xc3");
    EXPECT_EQ(errorText([] { OpenRouterCredentialStore::load(); }), "OpenRouter est temporairement indisponible. Réessaie.");
    Sandbox::writeFile(path, "");
    EXPECT_EQ(OpenRouterCredentialStore::load(), "");
    OpenRouterCredentialStore::file().save(" sk-or-v1-abc\n");
    EXPECT_EQ(OpenRouterCredentialStore::load(), " sk-or-v1-abc\n") << "as stored, not trimmed";
}

namespace {
int modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << qPrintable(path);
    return st.st_mode & 0777;
}
} // namespace

TEST(OpenRouterCredentialStore, SaveTrimsChecksAndKeepsTheKeyPrivate)
{
    const QString refused = "La clé OpenRouter a été refusée. Vérifie-la dans Paramètres → OpenRouter.";
    struct Case {
        const char* name;
        QString typed;
        std::optional<QByteArray> stored; // none: refused, the earlier key stays
    };
    const QList<Case> cases{
        {"spaces and a newline are trimmed", " sk-or-v1-abcdefghij\n", QByteArray("sk-or-v1-abcdefghij")},
        {"sixteen characters", "sk-or-0123456789", QByteArray("sk-or-0123456789")},
        {"fifteen characters", "sk-or-012345678", std::nullopt},
        {"fifteen characters once trimmed", "\t sk-or-012345678 \r\n", std::nullopt},
        {"the prefix in capitals", "SK-OR-v1-abcdefghij", std::nullopt},
        {"another prefix", "sk-ant-v1-abcdefghij", std::nullopt},
        {"combining accents count once", "sk-or-" + QString("e\u0301").repeated(9), std::nullopt},
        {"ten accented characters", "sk-or-" + QString("e\u0301").repeated(10),
         ("sk-or-" + QString("e\u0301").repeated(10)).toUtf8()},
        {"only spaces", "   \n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenRouterCredentialStore::file().save("sk-or-earlier-key-0000");
        const QString failure = errorText([&] { OpenRouterCredentialStore::save(c.typed); });
        if (c.stored) {
            EXPECT_EQ(failure, "(no error)");
            EXPECT_EQ(OpenRouterCredentialStore::file().load(), *c.stored);
        } else {
            EXPECT_EQ(failure, refused);
            EXPECT_EQ(OpenRouterCredentialStore::file().load(), QByteArray("sk-or-earlier-key-0000"));
        }
    }
    EXPECT_EQ(modeOf(OpenRouterCredentialStore::file().path), 0600);
    EXPECT_EQ(modeOf(PrivateCredentialFile::credentialsDirectory()), 0700);
    EXPECT_EQ(errorText([] { OpenRouterCredentialStore::save("sk-or-" + QString(70000, 'k')); }),
              "Identifiants Zudev invalides.");
}

TEST(OpenRouterModelPreferences, VisibleFollowsTheEnabledOrder)
{
    auto option = [](const QString& id, const QString& name = {}) {
        return ModelOption{id, name.isEmpty() ? id.toUpper() : name, false, {}, std::nullopt};
    };
    struct Case {
        const char* name;
        QStringList enabled;
        QList<ModelOption> catalogue;
        QList<ModelOption> shown;
    };
    const QList<Case> cases{
        {"user order, the first enabled is default", {"x", "y"}, {option("y"), option("z"), option("x")},
         {{"x", "X", true, {}, {}}, {"y", "Y", false, {}, {}}}},
        {"a missing first id leaves no default", {"w", "y"}, {option("y")}, {{"y", "Y", false, {}, {}}}},
        {"the first of two catalogue twins", {"x"}, {option("x", "First"), option("x", "Second")},
         {{"x", "First", true, {}, {}}}},
        {"a catalogue default flag is not kept", {"a", "b"}, {{"b", "B", true, {}, {}}, option("a")},
         {{"a", "A", true, {}, {}}, {"b", "B", false, {}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenRouterModelPreferences::store(c.enabled, UserDefaults::shared());
        EXPECT_EQ(OpenRouterModelPreferences::visible(c.catalogue, UserDefaults::shared()), c.shown);
    }
    OpenRouterModelPreferences::store({"a", "", "b", "a"}, UserDefaults::shared());
    EXPECT_EQ(UserDefaults::shared().stringList(OpenRouterModelPreferences::enabledIDsKey), (QStringList{"a", "b"}));
}

TEST(OpenRouterFamily, CategoryByModelID)
{
    const struct {
        const char* id;
        OpenRouterFamily family;
    } cases[] = {
        {"DeepSeek/DeepSeek-V4", OpenRouterFamily::deepseek},
        {"google/gemini-3-pro", OpenRouterFamily::gemini},
        {"google/gemma-3", OpenRouterFamily::other},
        {"moonshotai/moonlight", OpenRouterFamily::kimi},
        {"someone/Kimi-K2-remix", OpenRouterFamily::kimi},
        {"openai/gpt-5", OpenRouterFamily::other},
        {"deepseekish/model", OpenRouterFamily::other},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenRouterFamilies::category(c.id), c.family) << c.id;
    QStringList labels;
    for (OpenRouterFamily family : OpenRouterFamilies::all()) {
        labels.append(OpenRouterFamilies::rawText(family));
        EXPECT_EQ(OpenRouterFamilies::fromRawText(labels.last()), family);
    }
    EXPECT_EQ(labels, (QStringList{"DeepSeek", "Gemini", "Kimi", "Autres"}));
    EXPECT_EQ(OpenRouterFamilies::fromRawText("deepseek"), std::nullopt);
}
