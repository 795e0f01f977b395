#include "platform/MainQueue.h"
#include "runtime/openrouter/ImageGeneration.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "support/Checks.h"
#include "support/LoopbackOpenRouter.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QDir>
#include <QJsonArray>
#include <gtest/gtest.h>
#include <memory>

namespace {
const QString key = QStringLiteral("sk-or-v1-loopback-runtime-01234");

ChatMessage message(const QString& id, const QString& role, const QString& text = "Un chat roux")
{
    return ChatMessage{id, "CHAT", role, text, Date::now()};
}

ChatAttachment attachment(const QString& id, const QString& messageID)
{
    const QString path = Sandbox::root() + "/refs/" + id + ".png";
    Sandbox::writeFile(path, QByteArray("\x89PNG\r\n\x1a\n", 8) + id.toUtf8());
    return ChatAttachment{id, messageID, "CHAT", id + ".png", path, "image/png", 12};
}

class ImageRuntime : public testing::Test {
protected:
    void SetUp() override { OpenRouterCredentialStore::file().save(key.toUtf8()); }

    // Like the turn engine's sink: events reach the main thread in order.
    std::unique_ptr<ImageGenerationRuntime> runtime(const ImageGenerationRequest& request = {"google/gemini-3.1-flash-image",
                                                                                            std::nullopt})
    {
        return std::make_unique<ImageGenerationRuntime>(request, [events = events](const RuntimeEvent& event) {
            postToMain([events, event] { events->append(event); });
        });
    }
    bool completed(int timeoutMs = 15000)
    {
        return waitUntil([&] { return !events->isEmpty() && std::holds_alternative<RuntimeEvents::Completed>(events->last()); },
                         timeoutMs);
    }

    std::shared_ptr<QList<RuntimeEvent>> events = std::make_shared<QList<RuntimeEvent>>();
};
} // namespace

TEST_F(ImageRuntime, ATurnReportsStatusImageTextAndCompletion)
{
    LoopbackOpenRouter api;
    api.script("images", {LoopbackOpenRouter::image("png", 0.02)});
    auto turn = runtime();
    // Only the last message's attachments are references.
    turn->send({message("M1", "user"), message("M2", "assistant"), message("M3", "user", "Ajoute un chapeau")},
               {attachment("OLD", "M1"), attachment("A", "M3"), attachment("B", "M3")}, {}, std::nullopt);
    ASSERT_TRUE(completed());

    const QString path = ImageGenerationRuntime::outputDirectory() + "/generated-M3.png";
    ASSERT_EQ(events->size(), 4);
    EXPECT_EQ(events->at(0), RuntimeEvent(RuntimeEvents::Status{"Crée l’image avec google/gemini-3.1-flash-image…"}));
    const auto* image = std::get_if<RuntimeEvents::GeneratedImage>(&events->at(1));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->result.path, path);
    EXPECT_EQ(image->result.cost, 0.02);
    EXPECT_EQ(events->at(2), RuntimeEvent(RuntimeEvents::FinalText{"Image créée."}));
    EXPECT_EQ(events->at(3), RuntimeEvent(RuntimeEvents::Completed{true, std::nullopt}));
    EXPECT_TRUE(QFile::exists(path));

    const QJsonObject body = api.requests("POST", "images").last().value("body").toObject();
    EXPECT_EQ(body.value("prompt").toString(), "Ajoute un chapeau");
    const QJsonArray references = body.value("input_references").toArray();
    ASSERT_EQ(references.size(), 2);
    EXPECT_TRUE(references[0].toObject().value("image_url").toObject().value("url").toString().endsWith(
        QString::fromLatin1((QByteArray("\x89PNG\r\n\x1a\n", 8) + "A").toBase64())));

    // The same message again gets the stored image back without a request.
    events->clear();
    auto again = runtime();
    again->send({message("M3", "user")}, {}, {}, std::nullopt);
    ASSERT_TRUE(completed());
    EXPECT_EQ(events->size(), 4);
    EXPECT_EQ(api.requests("POST", "images").size(), 1);
}

TEST_F(ImageRuntime, RefusedSendsEmitNothing)
{
    struct Case {
        const char* name;
        QList<ChatMessage> history;
        std::function<void()> arrange;
        QString expected;
    };
    const QList<Case> cases{
        {"no history", {}, [] {}, "Demande d’image absente."},
        {"the last message is the answer", {message("M1", "user"), message("M2", "assistant")}, [] {},
         "Demande d’image absente."},
        {"no key", {message("M1", "user")}, [] { OpenRouterCredentialStore::file().clear(); },
         "Ajoute une clé API dans Paramètres → OpenRouter."},
        {"a key that is not text", {message("M1", "user")},
         [] { OpenRouterCredentialStore::file().save("sk-or-\xff\xfe"); },
         "OpenRouter est temporairement indisponible. Réessaie."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto turn = runtime();
        EXPECT_EQ(errorText([&] { turn->send(c.history, {}, {}, std::nullopt); }), c.expected);
        QTest::qWait(50);
        EXPECT_TRUE(events->isEmpty());
    }
}

TEST_F(ImageRuntime, FailuresEndTheTurnWithTheirText)
{
    LoopbackOpenRouter api;
    api.script("images", {LoopbackOpenRouter::status(402, QJsonObject{{"error", QJsonObject{{"message", "Crédit épuisé"}}}})});
    auto turn = runtime();
    turn->send({message("M1", "user")}, {}, {}, std::nullopt);
    ASSERT_TRUE(completed());
    ASSERT_EQ(events->size(), 2);
    EXPECT_EQ(events->last(), RuntimeEvent(RuntimeEvents::Completed{false, "OpenRouter Images : Crédit épuisé"}));
    EXPECT_EQ(errorText([&] { turn->send({message("M1", "user")}, {}, {}, std::nullopt); }), "Demande d’image absente.")
        << "a runtime serves one turn";
}

TEST_F(ImageRuntime, CancelAndStopEndTheTurnAsCancelled)
{
    LoopbackOpenRouter api;
    for (const bool viaStop : {false, true}) {
        SCOPED_TRACE(viaStop ? "stop" : "cancel");
        events->clear();
        api.script("images", {LoopbackOpenRouter::image("png", std::nullopt, 20)});
        auto turn = runtime();
        turn->cancel(); // before send: nothing to cancel
        const QString id = viaStop ? "STOPPED" : "CANCELLED";
        turn->send({message(id, "user")}, {}, {}, std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return api.requests("POST", "images").size() == (viaStop ? 2 : 1); }));
        viaStop ? turn->stop() : turn->cancel();
        EXPECT_EQ(events->size(), 1) << "no event from cancel itself";
        ASSERT_TRUE(completed(10000));
        EXPECT_EQ(events->last(), RuntimeEvent(RuntimeEvents::Completed{false, "Génération annulée."}));
        EXPECT_EQ(events->size(), 2);
        EXPECT_FALSE(QDir(ImageGenerationRuntime::outputDirectory()).exists("generated-" + id + ".png"));
    }
}

TEST_F(ImageRuntime, AReleasedRuntimeReportsNothingMore)
{
    LoopbackOpenRouter api;
    api.script("images", {LoopbackOpenRouter::image("png", std::nullopt, 1)});
    auto turn = runtime();
    turn->send({message("M1", "user")}, {}, {}, std::nullopt);
    turn.reset();
    // Its generation still stores the image, for a later turn of the same message.
    ASSERT_TRUE(waitUntil([] { return QFile::exists(ImageGenerationRuntime::outputDirectory() + "/generated-M1.png"); }));
    QTest::qWait(200);
    EXPECT_EQ(events->size(), 1);
}

TEST(ImageRequestIntent, RecognisesPlainRequestsForAnImage)
{
    const QString filler = QString(160, u'a'); // one long word: the window, not the word count, decides
    const struct {
        QString text;
        bool expected;
    } cases[] = {
        {"Génère une image d’un chat", true},
        {"Crée le composant image", false},
        {"Fais un logo SVG", true},
        {"Dessine en SVG un logo", false},
        {"Image : crée une affiche", true},
        {"CRÉER UNE IMAGE", true},
        {"create a picture", true},
        {"écris une fonction qui dessine", false},
        {"je voudrais un portrait de ma grand-mère", true},
        {"un deux trois quatre cinq six sept dessine une image", false},
        {"un deux trois quatre cinq six dessine une image", true},
        {"dessine un deux trois quatre cinq six sept huit neuf dix onze douze treize image", false},
        {"dessine un deux trois quatre cinq six sept huit neuf dix onze image", true},
        {"dessine " + filler + " image", true},
        {"dessine " + filler + "aaaaaaaaaaaaa image", false},
        {"", false},
        {" ?! … — ", false},
        {"dessine-moi un mouton en photo", true},
        {"draw\nthe\nposter", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ImageRequestIntent::isDirectRequest(c.text), c.expected) << qPrintable(c.text);
}
