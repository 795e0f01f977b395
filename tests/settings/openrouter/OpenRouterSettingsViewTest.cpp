#include "platform/UserDefaults.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "settings/openrouter/OpenRouterSettingsView.h"
#include "state/AppModelFixture.h"
#include "support/LoopbackOpenRouter.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QThreadPool>

namespace {
const QString key = QStringLiteral("sk-or-v1-loopback-settings-0123");
const QString secondOpenRouter = QStringLiteral("ACCOUNT-OPENROUTER-2");

// The tab over a model whose accounts include two OpenRouter ones, against the loopback API.
class OpenRouterSettingsTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        seedWorkspace();
        store().save(Account{secondOpenRouter, "OpenRouter perso", Provider::openrouter, Sandbox::home(), false});
        makeModel();
        tab.setModel(&model());
    }
    void TearDown() override
    {
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }
    bool settled() { return waitUntil([&] { return !tab.isLoading(); }, 20000); }
    QString preparation(const QString& accountID)
    {
        return model().accountPreparationStatuses().value(accountID).message;
    }
    QStringList storedPending() const
    {
        return UserDefaults::shared().stringList("pendingOpenRouterCredentialRemovalIDs");
    }
    QStringList shownIDs()
    {
        QStringList ids;
        for (const ModelOption& option : tab.familyModels()) ids.append(option.id);
        return ids;
    }

    LoopbackOpenRouter api;
    OpenRouterSettingsViewState tab;
};
} // namespace

TEST_F(OpenRouterSettingsTest, SavingAKeyReachesEveryOpenRouterAccountThenChecksIt)
{
    for (const QString& id : {openRouterAccountID, secondOpenRouter}) model().setOpenRouterCredentialRemovalPending(id, true);
    tab.appear();
    EXPECT_FALSE(tab.hasKey());
    EXPECT_FALSE(tab.canSave()) << "an empty field";
    tab.setKeyDraft(" \n ");
    EXPECT_FALSE(tab.canSave()) << "only blanks";

    QStringList seen;
    QObject::connect(&tab, &OpenRouterSettingsViewState::statusChanged, [&] { seen.append(tab.status()); });
    tab.setKeyDraft("  " + key + "\n");
    tab.saveKey();
    EXPECT_EQ(OpenRouterCredentialStore::load(), key);
    EXPECT_TRUE(tab.hasKey());
    EXPECT_EQ(tab.keyDraft(), "  " + key + "\n") << "the field keeps the typed text";
    EXPECT_TRUE(model().pendingOpenRouterCredentialRemovalIDs().isEmpty());
    EXPECT_EQ(storedPending(), QStringList());
    for (const QString& id : {openRouterAccountID, secondOpenRouter})
        EXPECT_EQ(preparation(id), "Vérification de ce compte sur toutes les machines…") << qPrintable(id);
    ASSERT_TRUE(settled());
    EXPECT_EQ(seen, (QStringList{"Clé enregistrée.", "Vérification en cours…",
                                 "Connexion validée. 1081 modèles disponibles."}));
    EXPECT_EQ(api.requests("GET", "key").size(), 1);
    EXPECT_EQ(tab.catalog().size(), 1081);
    // Both accounts' catalogues were loaded again with the new key.
    ASSERT_TRUE(waitUntil([&] { return openRouter->keys().size() >= 1; }));
    EXPECT_EQ(openRouter->keys().first(), key);
}

TEST_F(OpenRouterSettingsTest, ARefusedKeyChangesNothing)
{
    OpenRouterCredentialStore::file().save("sk-or-v1-earlier-key-000");
    tab.appear();
    ASSERT_TRUE(settled());
    model().setOpenRouterCredentialRemovalPending(openRouterAccountID, true);
    for (const QString& typed : {QString("sk-or-short"), QString("SK-OR-v1-abcdefghijkl"), QString("sk-ant-0123456789abc")}) {
        SCOPED_TRACE(qPrintable(typed));
        tab.setKeyDraft(typed);
        tab.saveKey();
        EXPECT_EQ(tab.status(), "La clé OpenRouter a été refusée. Vérifie-la dans Paramètres → OpenRouter.");
        EXPECT_EQ(OpenRouterCredentialStore::load(), "sk-or-v1-earlier-key-000");
        EXPECT_TRUE(tab.hasKey());
        EXPECT_TRUE(model().pendingOpenRouterCredentialRemovalIDs().contains(openRouterAccountID));
        EXPECT_EQ(preparation(openRouterAccountID), "");
    }
}

TEST_F(OpenRouterSettingsTest, ClearingRemovesTheKeyEverywhereAndKeepsTheTicks)
{
    OpenRouterCredentialStore::file().save(key.toUtf8());
    OpenRouterModelPreferences::store({"deepseek/model-0"}, UserDefaults::shared());
    tab.appear();
    ASSERT_TRUE(settled());
    tab.setRevealsKey(true);
    tab.clearKey();
    EXPECT_FALSE(QFile::exists(OpenRouterCredentialStore::file().path));
    EXPECT_EQ(tab.status(), "Clé effacée.");
    EXPECT_FALSE(tab.hasKey());
    EXPECT_FALSE(tab.revealsKey());
    EXPECT_EQ(tab.keyDraft(), "");
    EXPECT_EQ(tab.catalog(), OpenRouterSupport::featuredModels());
    EXPECT_EQ(tab.enabledIDs(), QStringList{"deepseek/model-0"});
    EXPECT_EQ(storedPending(), (QStringList{openRouterAccountID, secondOpenRouter}));
    EXPECT_EQ(preparation(openRouterAccountID), "Déconnexion sur toutes les machines…");
    EXPECT_FALSE(tab.canRefresh());

    // A key already gone clears as well; no refresh follows.
    tab.clearKey();
    EXPECT_EQ(tab.status(), "Clé effacée.");
    EXPECT_FALSE(tab.isLoading());
}

TEST_F(OpenRouterSettingsTest, ShowingTheTabReadsTheKeyFileAsStored)
{
    struct Case {
        const char* name;
        QByteArray stored;
        bool hasKey;
        QString draft;
    };
    const Case cases[] = {
        {"an empty key file", "", false, ""},
        {"a key with blanks around it", "  " + key.toUtf8() + " ", true, "  " + key + " "},
        {"a key file that is not text", "\xff\xfe", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox::writeFile(OpenRouterCredentialStore::file().path, c.stored);
        const qsizetype before = api.requests().size();
        OpenRouterSettingsViewState shown;
        shown.appear();
        EXPECT_EQ(shown.hasKey(), c.hasKey);
        EXPECT_EQ(shown.keyDraft(), c.draft);
        ASSERT_TRUE(waitUntil([&] { return !shown.isLoading(); }, 20000));
        EXPECT_EQ(shown.canRefresh(), c.hasKey);
        const QList<QJsonObject> sent = api.requests().mid(before);
        if (!c.hasKey) {
            EXPECT_TRUE(sent.isEmpty());
            continue;
        }
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.first().value("headers").toObject().value("Authorization").toString(), "Bearer " + c.draft)
            << "sent untrimmed";
        shown.disappear();
        EXPECT_EQ(shown.keyDraft(), "");
    }
}

TEST_F(OpenRouterSettingsTest, RefreshIsSingleFlightAndReportsFailures)
{
    OpenRouterCredentialStore::file().save(key.toUtf8());
    api.script("models", {QJsonObject{{"kind", "raw"}, {"code", 200}, {"text", "{\"data\": []}"}, {"delay", 1}}});
    tab.appear();
    EXPECT_TRUE(tab.isLoading());
    EXPECT_EQ(tab.status(), "Chargement du catalogue…");
    tab.refreshCatalog(true);
    // Saving meanwhile stores the key but starts no check: the running refresh has the last word.
    tab.setKeyDraft(key);
    tab.saveKey();
    EXPECT_EQ(tab.status(), "Clé enregistrée.");
    ASSERT_TRUE(settled());
    EXPECT_EQ(tab.status(), "2 modèles disponibles.");
    EXPECT_TRUE(api.requests("GET", "key").isEmpty());

    struct Case {
        const char* name;
        QString route;
        QJsonObject answer;
        QString expected;
    };
    const QList<Case> cases{
        {"a refused key", "key", LoopbackOpenRouter::status(401),
         "La clé OpenRouter a été refusée. Vérifie-la dans Paramètres → OpenRouter."},
        {"the check unavailable", "key", LoopbackOpenRouter::status(503), "OpenRouter est temporairement indisponible. Réessaie."},
        {"an unreadable catalogue", "models", QJsonObject{{"kind", "raw"}, {"code", 200}, {"text", "<html>"}},
         "Réponse OpenRouter illisible."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api.script(c.route, {c.answer});
        tab.refreshCatalog(true);
        ASSERT_TRUE(settled());
        EXPECT_EQ(tab.status(), c.expected);
        EXPECT_EQ(tab.catalog().size(), 2) << "the catalogue stays";
        EXPECT_TRUE(tab.hasKey()) << "a refused key stays stored";
    }

    OpenRouterCredentialStore::file().clear();
    tab.refreshCatalog(false);
    EXPECT_EQ(tab.status(), "Ajoute une clé API dans Paramètres → OpenRouter.");
    EXPECT_FALSE(tab.isLoading());
}

TEST_F(OpenRouterSettingsTest, TicksKeepAtLeastOneModel)
{
    QSignalSpy redraws(&model(), &AppModel::ravevModelsChanged);
    EXPECT_EQ(tab.enabledIDs(), (QStringList{"deepseek/deepseek-v4.1-flash-1017", "deepseek/deepseek-v4-pro-0813"}));
    EXPECT_EQ(tab.countText(), "2 modèles sélectionnés");
    tab.toggle("deepseek/deepseek-v4.1-flash-1017");
    EXPECT_EQ(tab.countText(), "1 modèle sélectionné");
    EXPECT_EQ(UserDefaults::shared().stringList(OpenRouterModelPreferences::enabledIDsKey),
              QStringList{"deepseek/deepseek-v4-pro-0813"});
    EXPECT_EQ(redraws.size(), 1);

    tab.toggle("deepseek/deepseek-v4-pro-0813");
    EXPECT_EQ(tab.status(), "Sélectionnez au moins un modèle.");
    EXPECT_EQ(tab.enabledIDs(), QStringList{"deepseek/deepseek-v4-pro-0813"});
    EXPECT_EQ(redraws.size(), 1);

    tab.toggle("x/new");
    tab.toggle("deepseek/deepseek-v4.1-flash-1017");
    EXPECT_EQ(tab.enabledIDs(), (QStringList{"deepseek/deepseek-v4-pro-0813", "x/new", "deepseek/deepseek-v4.1-flash-1017"}))
        << "a new tick goes last";
    EXPECT_EQ(tab.status(), "Sélectionnez au moins un modèle.") << "an accepted tick leaves the status";
}

TEST_F(OpenRouterSettingsTest, FamiliesAndSearch)
{
    // Before any refresh, DeepSeek lists the featured models.
    EXPECT_EQ(shownIDs(), (QStringList{"deepseek/deepseek-v4.1-flash-1017", "deepseek/deepseek-v4-pro-0813"}));
    EXPECT_EQ(tab.emptyListText(), "Ajoutez une clé pour charger le catalogue.");

    api.setCatalogue(QJsonArray{
        QJsonObject{{"id", "google/gemini-3-pro"}, {"name", "Gemini 3 Pro Éclair"}, {"supported_parameters", QJsonArray{"tools"}}},
        QJsonObject{{"id", "google/gemma-3"}, {"name", "Gemma"}, {"supported_parameters", QJsonArray{"tools"}}},
        QJsonObject{{"id", "moonshotai/moon"}, {"name", "Moon"}, {"supported_parameters", QJsonArray{"tools"}}}});
    OpenRouterCredentialStore::file().save(key.toUtf8());
    tab.appear();
    ASSERT_TRUE(settled());

    tab.setQuery("zzz");
    tab.selectFamily("Gemini");
    EXPECT_EQ(tab.query(), "") << "a new family empties the search";
    struct Case {
        const char* name;
        QString family;
        QString query;
        QStringList shown;
    };
    const QList<Case> cases{
        {"blanks match everything", "Gemini", "  \n", {"google/gemini-3-pro"}},
        {"without accents, in capitals", "Gemini", "ECLAIR", {"google/gemini-3-pro"}},
        {"by id", "Gemini", "3-PRO", {"google/gemini-3-pro"}},
        {"gemma is another vendor's", "Autres", "", {"google/gemma-3"}},
        {"moonshot models are Kimi", "Kimi", "", {"moonshotai/moon"}},
        {"nothing matches", "Kimi", "gemini", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tab.selectFamily(c.family);
        tab.setQuery(c.query);
        EXPECT_EQ(shownIDs(), c.shown);
    }
    EXPECT_EQ(tab.emptyListText(), "Aucun modèle correspondant. Actualisez le catalogue.");
}
