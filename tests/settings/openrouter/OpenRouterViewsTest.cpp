#include "app/ExternalUrlOpener.h"
#include "app/ZudevApp.h"
#include "platform/UserDefaults.h"
#include "runtime/openrouter/ImageGeneration.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "settings/openrouter/OpenRouterSettingsView.h"
#include "state/AppModelFixture.h"
#include "support/LoopbackOpenRouter.h"
#include "support/QmlWarnings.h"
#include "support/QuickItems.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {
const QString chatID = QStringLiteral("IMG");
const QString key = QStringLiteral("sk-or-v1-loopback-views-01234567");

QPoint centre(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

QString screenshotFolder()
{
    const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    return folder;
}

// The OpenRouter and image views in a real window over the real application model, against the
// loopback OpenRouter.
class OpenRouterViews : public AppModelTest {
protected:
    ZudevApp app{nullptr};
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;
    QStringList warnings;
    QList<QUrl> opened;
    std::unique_ptr<LoopbackOpenRouter> api;

    void SetUp() override
    {
        AppModelTest::SetUp();
        api = std::make_unique<LoopbackOpenRouter>();
        OpenRouterCredentialStore::file().save(key.toUtf8());
        ExternalUrlOpener::setHandler([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
    }
    void TearDown() override
    {
        root.reset();
        engine.reset();
        ExternalUrlOpener::setHandler({});
        destroyModel();
        api.reset();
        AppModelTest::TearDown();
    }

    void open(AppModel& model, const QByteArray& source, QSize size)
    {
        app.setModel(&model);
        engine = std::make_unique<QQmlEngine>();
        collectQmlWarnings(*engine, warnings);
        QQmlComponent component(engine.get());
        component.setData(source, QUrl(QStringLiteral("qrc:/test/View.qml")));
        root.reset(component.create());
        window = qobject_cast<QQuickWindow*>(root.get());
        ASSERT_NE(window, nullptr) << qPrintable(component.errorString());
        window->resize(size);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    QQuickItem* item(const QString& name) { return byName(window->contentItem(), name); }
    void click(QQuickItem* target) { QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(target)); }
    void hover(QQuickItem* target) { QTest::mouseMove(window, centre(target)); }
};
} // namespace

TEST_F(OpenRouterViews, AnImageTurnShowsItsProgressThenTheCard)
{
    addThread(chatID, 1'800'000'000.0, hostID, Sandbox::home());
    AppModel& model = makeModel();
    open(model, "import QtQuick\nimport Zudev\nZudevWindow {}\n", {1440, 900});
    model.selectThread(chatID);
    ASSERT_TRUE(waitForSelectionLoad());

    api->script("images", {LoopbackOpenRouter::image("png", 0.04, 1.5)});
    ASSERT_TRUE(model.sendMessage("Un phare sous la neige", chatID, false, {}, std::nullopt,
                                  ImageGenerationRequest{"google/gemini-3.1-flash-image", QString("16:9")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(window->contentItem(), [](QQuickItem* i) {
        return i->isVisible() && i->property("text").toString() == QStringLiteral("Création de l’image…");
    }); }, 10000));

    ASSERT_TRUE(QTest::qWaitFor([&] { return item("imageCaption") != nullptr; }, 20000));
    QQuickItem* caption = item("imageCaption");
    EXPECT_TRUE(caption->property("text").toString().startsWith("Image générée · ")) << qPrintable(caption->property("text").toString());
    QQuickItem* bar = findItem(window->contentItem(), [](QQuickItem* i) { return i->objectName() == "imageActionBar"; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }));
    EXPECT_EQ(bar->opacity(), 0) << "hidden until the pointer is over the image";
    hover(bar->parentItem());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->opacity() == 1; }));

    click(item("imageAction-Copier"));
    EXPECT_TRUE(caption->property("text").toString().endsWith(" · Copiée"));
    EXPECT_FALSE(QGuiApplication::clipboard()->image().isNull());
    click(item("imageAction-Ouvrir"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].toLocalFile().endsWith(".png"));
    EXPECT_TRUE(opened[0].toLocalFile().startsWith(ImageGenerationRuntime::outputDirectory()));

    QTest::qWait(300);
    EXPECT_TRUE(window->grabWindow().save(screenshotFolder() + "/generated-image-card.png"));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

TEST_F(OpenRouterViews, SettingsTabSavesAKeyAndTicksAModel)
{
    seedWorkspace();
    OpenRouterCredentialStore::file().clear();
    AppModel& model = makeModel();
    open(model,
         "import QtQuick\nimport Zudev\nWindow { color: ZudevPalette.dark ? '#1e1e1e' : '#f5f5f7'\n"
         "  OpenRouterSettingsView { anchors.fill: parent; anchors.margins: 24 } }\n",
         {900, 1000});
    QQuickItem* state = item("openRouterKeyState");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->property("text").toString(), "À configurer");
    EXPECT_EQ(item("openRouterAction-Effacer"), nullptr);

    QQuickItem* field = item("openRouterKeyField");
    click(field);
    for (const QChar c : key) QTest::keyClick(window, c.toLatin1());
    EXPECT_EQ(field->property("echoMode").toInt(), 2) << "dots while hidden";
    click(item("openRouterReveal"));
    EXPECT_EQ(field->property("echoMode").toInt(), 0);
    click(item("openRouterAction-Enregistrer"));
    EXPECT_EQ(OpenRouterCredentialStore::load(), key);
    EXPECT_EQ(field->property("echoMode").toInt(), 2) << "a saved key is hidden again";
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return item("openRouterStatus")->property("text").toString() == "Connexion validée. 1081 modèles disponibles.";
    }, 20000));
    EXPECT_EQ(state->property("text").toString(), "Configurée");

    click(item("openRouterFamily-Kimi"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("openRouterModel-moonshotai/kimi-k2") != nullptr; }));
    click(item("openRouterModel-moonshotai/kimi-k2"));
    EXPECT_EQ(item("openRouterCount")->property("text").toString(), "3 modèles sélectionnés");
    EXPECT_EQ(OpenRouterModelPreferences::enabledIDs(UserDefaults::shared()).last(), "moonshotai/kimi-k2");

    QTest::qWait(200);
    EXPECT_TRUE(window->grabWindow().save(screenshotFolder() + "/openrouter-settings.png"));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

TEST_F(OpenRouterViews, ImageModeStripChoosesAModelAndCloses)
{
    AppModel& model = makeModel();
    open(model,
         "import QtQuick\nimport Zudev\nWindow { color: ZudevPalette.dark ? '#1e1e1e' : '#f5f5f7'\n"
         "  ImageModeControls { objectName: 'strip'; x: 20; y: 20; width: 700\n"
         "    Component.onCompleted: { controls.active = true; controls.appear() } } }\n",
         {760, 320});
    QQuickItem* strip = item("strip");
    auto* controls = strip->property("controls").value<QObject*>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controls->property("loading").toBool(); }, 10000));
    EXPECT_EQ(controls->property("selectedModelID").toString(), "google/gemini-3.1-flash-image");
    EXPECT_TRUE(controls->property("ready").toBool());
    EXPECT_NE(item("imageAspectMenu"), nullptr);
    QTest::qWait(100);
    EXPECT_TRUE(window->grabWindow().save(screenshotFolder() + "/image-mode-strip.png"));

    click(item("imageModeClose"));
    EXPECT_FALSE(controls->property("active").toBool());
    EXPECT_FALSE(controls->property("ready").toBool());
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

TEST_F(OpenRouterViews, TheComposerTurnsARequestForAnImageIntoAnImageTurn)
{
    QDir().mkpath(Sandbox::home());
    addThread(chatID, 1'800'000'000.0, hostID, Sandbox::home());
    AppModel& model = makeModel();
    model.selectThread(chatID);
    ASSERT_TRUE(waitForSelectionLoad());
    open(model, "import QtQuick\nimport Zudev\nZudevWindow {}\n", {1200, 800});
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QQuickItem* area = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (area = item("composerTextArea")) && area->hasActiveFocus(); }, 10000));

    for (const char c : QByteArrayLiteral("Dessine une image de phare")) QTest::keyClick(window, c);
    ASSERT_TRUE(waitWithClock([&] { return item("imageModeRow") != nullptr; }, 5000))
        << "a plain request for an image turns image mode on";
    QQuickItem* menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = item("imageModelMenu")) != nullptr; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return findItem(menu, [](QQuickItem* i) { return i->property("text").toString() == "Gemini 3.1 Flash Image"; });
    }, 10000)) << "the default image model is chosen once the catalogue is in";
    QTest::qWait(100);
    EXPECT_TRUE(window->grabWindow().save(screenshotFolder() + "/composer-image-mode.png"));

    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("imageCaption") != nullptr; }, 20000));
    EXPECT_EQ(item("imageModeRow"), nullptr) << "a sent request leaves image mode";
    const QList<QJsonObject> posted = api->requests("POST", "images");
    ASSERT_EQ(posted.size(), 1);
    const QJsonObject body = posted[0].value("body").toObject();
    EXPECT_EQ(body.value("model").toString(), "google/gemini-3.1-flash-image");
    EXPECT_EQ(body.value("prompt").toString(), "Dessine une image de phare");
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}
