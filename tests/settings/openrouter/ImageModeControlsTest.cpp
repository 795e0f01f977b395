#include "platform/UserDefaults.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "settings/openrouter/ImageModeControls.h"
#include "support/LoopbackOpenRouter.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace {
QJsonObject imageModel(const QString& id, int maxReferences, const QStringList& ratios = {})
{
    QJsonObject parameters{{"input_references", QJsonObject{{"max", maxReferences}}}};
    if (!ratios.isEmpty()) parameters.insert("aspect_ratio", QJsonObject{{"values", QJsonArray::fromStringList(ratios)}});
    return {{"id", id}, {"name", "Name " + id}, {"supported_parameters", parameters}};
}

class ImageModeControlsTest : public testing::Test {
protected:
    void SetUp() override
    {
        OpenRouterCredentialStore::file().save("sk-or-v1-loopback-controls-0123");
        api.setImageCatalogue(QJsonArray{imageModel("none", 0), imageModel("one", 1, {"1:1", "3:2"}),
                                         imageModel("google/gemini-3.1-flash-image", 8, {"1:1", "16:9"}),
                                         imageModel("two", 2)});
        controls.setActive(true);
    }
    bool load()
    {
        controls.loadModels();
        return waitUntil([&] { return !controls.loading(); });
    }

    LoopbackOpenRouter api;
    ImageModeControlsState controls;
};
} // namespace

TEST_F(ImageModeControlsTest, ReferencesDecideWhichModelsCanBeChosen)
{
    struct Case {
        const char* name;
        int references;
        QString chosen;
        QList<bool> disabled;
        bool ready;
        QString title;
    };
    const Case cases[] = {
        {"no reference: every model, the default chosen", 0, "google/gemini-3.1-flash-image",
         {false, false, false, false}, true, "Créer une image"},
        {"two references", 2, "google/gemini-3.1-flash-image", {true, true, false, false}, true, "Modifier une image"},
        {"five references: four is the most a request carries", 5, "", {true, true, true, true}, false,
         "Modifier une image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageModeControlsState fresh;
        fresh.setActive(true);
        fresh.setReferenceCount(c.references);
        fresh.loadModels();
        ASSERT_TRUE(waitUntil([&] { return !fresh.loading(); }));
        EXPECT_EQ(fresh.error(), "");
        EXPECT_EQ(fresh.selectedModelID(), c.chosen);
        QList<bool> disabled;
        for (const QVariant& row : fresh.modelMenuItems()) disabled.append(row.toMap().value("disabled").toBool());
        EXPECT_EQ(disabled, c.disabled);
        EXPECT_EQ(fresh.ready(), c.ready);
        EXPECT_EQ(fresh.title(), c.title);
        EXPECT_EQ(fresh.modelLabel(), c.chosen.isEmpty() ? "Modèle d’image" : "Name " + c.chosen);
    }
}

TEST_F(ImageModeControlsTest, ChoiceOrderCurrentPreferredDefaultFirst)
{
    // Without the default model in the catalogue, the first model that takes the references.
    api.setImageCatalogue(QJsonArray{imageModel("none", 0), imageModel("one", 1), imageModel("two", 2)});
    controls.setReferenceCount(2);
    ASSERT_TRUE(load());
    EXPECT_EQ(controls.selectedModelID(), "two");

    // A stored preference wins over the first model, the current choice over the preference.
    controls.setReferenceCount(0);
    UserDefaults::shared().set(ImageModeControlsState::preferredModelKey, "one");
    controls.setSelectedModelID("");
    ASSERT_TRUE(load());
    EXPECT_EQ(controls.selectedModelID(), "one");
    controls.setSelectedModelID("none");
    ASSERT_TRUE(load());
    EXPECT_EQ(controls.selectedModelID(), "none");
    EXPECT_EQ(UserDefaults::shared().string(ImageModeControlsState::preferredModelKey), "one") << "a load stores no preference";
}

TEST_F(ImageModeControlsTest, ChoosingModelsAndRatios)
{
    ASSERT_TRUE(load());
    controls.chooseAspectRatio("16:9");
    EXPECT_EQ(controls.aspectLabel(), "16:9");
    EXPECT_EQ(controls.request(), (ImageGenerationRequest{"google/gemini-3.1-flash-image", QString("16:9")}));

    // A ratio the new model does not list goes back to automatic.
    controls.chooseModel("one");
    EXPECT_EQ(controls.aspectRatio(), std::nullopt);
    EXPECT_EQ(controls.aspectLabel(), "Format auto");
    EXPECT_EQ(UserDefaults::shared().string(ImageModeControlsState::preferredModelKey), "one");
    QStringList rows;
    for (const QVariant& row : controls.aspectMenuItems()) rows.append(row.toMap().value("id").toString());
    EXPECT_EQ(rows, (QStringList{QString("Auto") + QChar(0), QString("1:1") + QChar(0), QString("3:2") + QChar(0)}));
    controls.chooseAspectRatio("1:1");
    controls.chooseModel("two");
    EXPECT_FALSE(controls.showsAspectMenu()) << "a model without ratios has no ratio menu";

    // A second reference leaves a model of one chosen, but not ready.
    controls.chooseModel("one");
    EXPECT_TRUE(controls.ready());
    controls.setReferenceCount(2);
    EXPECT_EQ(controls.selectedModelID(), "one");
    EXPECT_EQ(controls.modelLabel(), "Name one");
    EXPECT_FALSE(controls.ready());
    EXPECT_EQ(controls.request(), std::nullopt);
    controls.chooseModel("none");
    EXPECT_EQ(controls.selectedModelID(), "one") << "a disabled row cannot be chosen";

    controls.setReferenceCount(0);
    EXPECT_TRUE(controls.ready());
    controls.close();
    EXPECT_FALSE(controls.active());
    EXPECT_FALSE(controls.ready());
    EXPECT_EQ(controls.selectedModelID(), "one");
}

TEST_F(ImageModeControlsTest, FailedLoadsShowTheirText)
{
    ASSERT_TRUE(load());
    const qsizetype loaded = controls.models().size();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString expected;
    };
    const QList<Case> cases{
        {"an empty catalogue keeps the earlier one",
         [&] { api.script("images/models", {LoopbackOpenRouter::status(200, QJsonObject{{"data", QJsonArray()}})}); },
         "Catalogue des modèles d’image indisponible. Réessaie."},
        {"a refusal", [&] { api.script("images/models", {LoopbackOpenRouter::status(401)}); }, "OpenRouter Images : refused"},
        {"a key that is not text", [] { OpenRouterCredentialStore::file().save("sk-or-\xff"); },
         "OpenRouter est temporairement indisponible. Réessaie."},
        {"no key", [] { OpenRouterCredentialStore::file().clear(); }, "Ajoute une clé API dans Paramètres → OpenRouter."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        ASSERT_TRUE(load());
        EXPECT_EQ(controls.error(), c.expected);
        EXPECT_FALSE(controls.ready());
        EXPECT_EQ(controls.models().size(), loaded);
    }
    // A retry that succeeds clears the error.
    OpenRouterCredentialStore::file().save("sk-or-v1-loopback-controls-0123");
    ASSERT_TRUE(load());
    EXPECT_EQ(controls.error(), "");
    EXPECT_TRUE(controls.ready());
}

TEST_F(ImageModeControlsTest, AppearingLoadsOnlyTheFirstTime)
{
    ImageModeControlsState off;
    off.appear();
    EXPECT_FALSE(off.loading()) << "image mode off";
    controls.appear();
    ASSERT_TRUE(waitUntil([&] { return !controls.loading(); }));
    controls.appear();
    EXPECT_FALSE(controls.loading());
    EXPECT_EQ(api.requests("GET", "images/models").size(), 1);
}
