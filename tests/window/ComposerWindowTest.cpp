/*
 * Drives the composer in real QML windows over a sandboxed app model, and saves pictures for a
 * person to look at. Each test prepares the state first, then builds a window from a QML snippet
 * that receives that state as a required property, and finally checks that the engine collected no
 * warning. Changes made by the views come back asynchronously, so steps that depend on one another
 * are separated by waits on a condition. The long turn test follows one message from the keyboard
 * to the database and the agent's command line. Windows must go before the model or picker state
 * they show.
 */
#include "app/ZudevApp.h"
#include "model/Database.h"
#include "state/AppModelFixture.h"
#include "support/AgentTurn.h"
#include "window/ComposerModelPicker.h"
#include "window/ComposerView.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMimeData>
#include <QDir>
#include <QImageWriter>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThreadPool>

namespace {
// Under the build folder and not the sandbox, so the pictures remain after the tests.
const QString screenshots = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");

// An engine over the Zudev module that keeps the views' warnings.
struct Views {
    // Declared before the engine, hence destroyed after it: QML objects can use the app for as
    // long as the engine lives.
    ZudevApp app{nullptr};
    QQmlEngine engine;
    QStringList warnings;

    Views()
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Warnings go to the list instead of stderr; the tests print the list when a check on it
        // fails.
        engine.setOutputWarningsToStandardError(false);
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& errors) {
            for (const QQmlError& error : errors) warnings.append(error.toString());
        });
    }

    // Builds and shows a window from a snippet whose root must be a Window. Required properties
    // have to come in through `properties`, since creation fails when one is unset. Returns null
    // on failure, with the errors added to `warnings`, so callers assert on the pointer and print
    // that list.
    std::unique_ptr<QQuickWindow> window(const QByteArray& body, const QVariantMap& properties)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Zudev\n" + body, QUrl(QStringLiteral("qrc:/test/Composer.qml")));
        std::unique_ptr<QQuickWindow> made(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(properties)));
        for (const QQmlError& error : component.errors()) warnings.append(error.toString());
        if (made) {
            made->show();
            // EXPECT and not ASSERT: a fatal assertion returns void, which does not compile in a
            // function returning a window.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(made.get()));
        }
        return made;
    }
};

QImage settled(QQuickWindow* window)
{
    // A fixed wait that runs the event loop, so that polishing and short animations can finish
    // before the grab. It checks nothing: content that loads at its own pace needs its own wait
    // first, as the thumbnail does below.
    QTest::qWait(100);
    return window->grabWindow();
}

// A composer over chat "T", busy with a turn that never ends.
class ComposerWindowTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // Turns start only in an existing folder.
        QDir().mkpath(Sandbox::home() + QStringLiteral("/project"));
        clock.setReadingStep(0.001);
        addThread("T");
        makeModel();
        model().selectThread("T");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a
        // half-loaded chat.
        ASSERT_TRUE(waitForSelectionLoad());
    }
    void TearDown() override
    {
        // The window goes first because its QML holds a pointer to the model. The pool is drained
        // after the model is gone and before the base class tears down, so no pooled task is still
        // running by then.
        window.reset();
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = Sandbox::temp() + QStringLiteral("/files/") + name;
        Sandbox::writeFile(path, bytes);
        return path;
    }

    QByteArray photo()
    {
        QImage image(600, 400, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, 400);
        sky.setColorAt(0, QColor(80, 140, 220));
        sky.setColorAt(1, QColor(250, 200, 120));
        painter.fillRect(image.rect(), sky);
        painter.setBrush(QColor(40, 60, 40));
        // The centre lies below the picture: with 520 as centre and 220 as vertical radius the top
        // of the hill is at y = 300, filling the lowest 100 of 400 rows at the middle.
        painter.drawEllipse(QPoint(300, 520), 420, 220);
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // Null while no window is open. The state belongs to the window's object tree, so a pointer
    // kept past `window.reset()` dangles.
    ComposerViewState* composerState() const
    {
        return window ? window->findChild<ComposerViewState*>() : nullptr;
    }

    // Declared before `window`, so the engine outlives the window's QML objects.
    Views views;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(ComposerWindowTest, ScreenshotsOfAComposerWithQueueAttachmentsAndRemarks)
{
    ASSERT_TRUE(QDir().mkpath(screenshots));
    ASSERT_TRUE(model().sendMessage("Premier", "T", false));
    // The first message keeps the chat busy, so these two stay in the queue and are there for both
    // pictures.
    ASSERT_TRUE(model().queueComposerMessage(QStringLiteral("Ajoute aussi les tests de la migration"), std::nullopt));
    ASSERT_TRUE(model().queueComposerMessage(
        QStringLiteral("Puis mets à jour le changelog et la documentation de l’API publique"), std::nullopt));
    model().addAttachment(QUrl::fromLocalFile(file("plage.png", photo())));
    // 6,023 characters with the title line, given to the model as a pasted text and not typed into
    // the draft.
    model().addPastedTextAttachment(QStringLiteral("Journal de compilation\n") + QString(6000, u'x'));
    // Filler bytes under a .pdf name: nothing here can rely on the document being readable.
    model().addAttachment(QUrl::fromLocalFile(file("rapport-trimestriel.pdf", QByteArray(184'000, 'p'))));
    model().addReviewComment("T", "src/main.cpp", "new", 12, "int main()", "Pourquoi ce retour ?");
    model().addReviewComment("T", "src/main.cpp", "new", 30, "return 1;", "Renvoie plutôt EXIT_FAILURE.");
    model().updateComposerDraft(QStringLiteral("Corrige aussi la fuite mémoire dans le lecteur **avant** la fusion"), "T");

    for (const QString appearance : {"light", "dark"}) {
        // Set before the window is built, so its colours, including the background read from
        // ZudevPalette, are right from the first frame.
        views.app.setAppearance(appearance);
        window = views.window("Window { width: 820; height: 420; color: ZudevPalette.dark ? '#1e1e1e' : 'white'\n"
                              "  required property var appModel\n"
                              "  ComposerView { anchors.bottom: parent.bottom; width: parent.width; height: implicitHeight;"
                              "   model: appModel; threadID: 'T'; contentWidth: 780 } }",
                              {{"appModel", QVariant::fromValue(&model())}});
        ASSERT_NE(window, nullptr) << qPrintable(views.warnings.join(u'\n'));
        auto* tile = window->findChild<QQuickItem*>(QStringLiteral("attachmentThumbnail"));
        ASSERT_NE(tile, nullptr);
        // The thumbnail loads after the window is shown; without this wait the picture could be
        // taken with an empty tile.
        ASSERT_TRUE(waitUntil([&] { return tile->property("loaded").toBool(); }));
        const QImage image = settled(window.get());
        EXPECT_TRUE(image.save(screenshots + QStringLiteral("/composer-%1.png").arg(appearance)));
        // Closed before the next round: assigning over it would build the second window while the
        // first still showed the same model.
        window.reset();
    }
    // Checked after both windows are closed, so warnings raised while they are destroyed count
    // too.
    EXPECT_TRUE(views.warnings.isEmpty()) << qPrintable(views.warnings.join(u'\n'));
}

TEST_F(ComposerWindowTest, AMessageQueuedWhileShownAppearsAboveTheBox)
{
    ASSERT_TRUE(model().sendMessage("Premier", "T", false));
    window = views.window("Window { width: 820; height: 420\n  required property var appModel\n"
                          "  ComposerView { anchors.bottom: parent.bottom; width: parent.width; height: implicitHeight;"
                          "   model: appModel; threadID: 'T'; contentWidth: 780 } }",
                          {{"appModel", QVariant::fromValue(&model())}});
    ASSERT_NE(window, nullptr) << qPrintable(views.warnings.join(u'\n'));
    auto* box = window->findChild<QQuickItem*>(QStringLiteral("composerBox"));
    ASSERT_NE(box, nullptr);
    // Measured in scene coordinates before queueing, because the view is anchored to the bottom
    // and grows with its implicit height.
    const qreal boxTop = box->mapToScene(QPointF()).y();
    // Goes through the view state without key events. The chat is already busy, so `send()` queues
    // the text instead of starting a turn.
    composerState()->editorDraftChanged(QStringLiteral("Ensuite, les tests"));
    composerState()->send();
    ASSERT_EQ(model().chatState("T").queuedMessages.size(), 1);
    // Scene y grows downwards: a box top at 300 has to end above 260. The margin of 40 keeps a
    // shift of a few pixels from passing.
    EXPECT_TRUE(waitUntil([&] { return box->mapToScene(QPointF()).y() < boxTop - 40; }))
        << "the queue panel stands above the box, which moves up";
    EXPECT_TRUE(views.warnings.isEmpty()) << qPrintable(views.warnings.join(u'\n'));
}

// The user's road through the window, over the real Ravev runtime and the fake agent.
class ComposerTurnTest : public AppModelTest {
protected:
    void TearDown() override
    {
        window.reset();
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    void click(QQuickItem* item)
    {
        // A null item fails the test but returns only from `click`; the calling test runs on.
        ASSERT_NE(item, nullptr);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    // The picker's row of that title, once it is on screen.
    QQuickItem* pickerRow(const QString& title) const
    {
        // Polled while the list is being built, hence null and not a failure when nothing matches.
        // Items without these properties yield empty values and drop out; `kind` separates model
        // rows from other items carrying the same title.
        for (QQuickItem* item : window->findChildren<QQuickItem*>())
            if (item->isVisible() && item->property("modelData").toMap().value(QStringLiteral("title")) == title
                && item->property("kind").toString() == QLatin1String("model"))
                return item;
        return nullptr;
    }

    Views views;
    std::unique_ptr<QQuickWindow> window;
};

// Follows one message through typing, pasting, choosing a model and sending, then compares what
// was stored and what the agent received. The steps build on each other, so most are fatal
// assertions.
TEST_F(ComposerTurnTest, TypedPastedAndPickedMessageStartsTheAgentsTurn)
{
    const FakeAgent agent("ravev", {R"({"type":"thread.started","thread_id":"R-1"})",
                                    R"({"type":"item.completed","item":{"id":"i1","type":"agent_message","text":"Corrigé."}})"});
    // Filled before the model exists, under the key for this account and host. The test later
    // picks the second entry, so that the model name found in the agent's arguments comes from the
    // click and not from the first entry.
    catalog->answers.insert(AppModel::modelKey(accountID, hostID),
                            QList<ModelOption>{{"ravev-swift", "Ravev Swift", true, {"low", "medium"}, "low"},
                                               {"ravev-deep", "Ravev Deep", false, {"medium", "high"}, "high"}});
    addThread("T");
    QDir().mkpath(Sandbox::home() + QStringLiteral("/project"));
    makeModel({.builtInRuntimes = true});
    model().selectThread("T");
    ASSERT_TRUE(waitForSelectionLoad());
    window = views.window("Window { width: 820; height: 520\n  required property var appModel\n"
                          "  ComposerView { anchors.bottom: parent.bottom; width: parent.width; height: implicitHeight;"
                          "   model: appModel; threadID: 'T'; contentWidth: 780 } }",
                          {{"appModel", QVariant::fromValue(&model())}});
    ASSERT_NE(window, nullptr) << qPrintable(views.warnings.join(u'\n'));
    window->requestActivate();
    // An item gets active focus only in an active window, so the focus check and the key events
    // below depend on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* area = window->findChild<QQuickItem*>(QStringLiteral("composerTextArea"));
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(waitUntil([&] { return area->hasActiveFocus(); })) << "the editor takes the keyboard when shown";

    // Plain ASCII text, because this form of `keyClick` turns a single char into a key.
    for (const char key : QByteArrayLiteral("Corrige le test du lecteur")) QTest::keyClick(window.get(), key);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(40, 30, QImage::Format_RGB32).save(&buffer, "PNG");
    auto* clipboard = new QMimeData;
    // Stored as raw PNG bytes and not as a QImage, so the file the agent receives can be compared
    // byte for byte with `png`.
    clipboard->setData(QStringLiteral("image/png"), png);
    // The clipboard takes ownership of the mime data, which is why it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(clipboard);
    QTest::keyClick(window.get(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return model().draftAttachments().size() == 1; }));
    EXPECT_EQ(area->property("text").toString(), QStringLiteral("Corrige le test du lecteur")) << "an image inserts no text";

    // The picker opens on its effort page; its model line leads to the catalogue.
    click(window->findChild<QQuickItem*>(QStringLiteral("modelPicker")));
    ComposerViewState* state = window->findChild<ComposerViewState*>();
    // The page is switched only once the picker is presented, since it opens on the effort page.
    ASSERT_TRUE(waitUntil([&] { return state->picker()->isPresented(); }));
    state->picker()->showModelPage();
    QQuickItem* row = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (row = pickerRow(QStringLiteral("Ravev Deep"))) != nullptr; }));
    click(row);
    // Waits for the choice to reach the chat before sending, otherwise the turn could start with
    // the previous model.
    ASSERT_TRUE(waitUntil([&] { return model().selectedThread()->model == QStringLiteral("ravev-deep"); }));

    // Brings the keyboard back from the picker to the editor, so that Return sends the message.
    click(area);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return model().isBusy("T"); }));
    EXPECT_TRUE(area->property("text").toString().isEmpty()) << "an accepted message empties the editor";
    ASSERT_TRUE(waitWithClock([&] { return !model().isBusy("T"); }, 20000));
    EXPECT_FALSE(model().errorText()) << model().errorText().value_or(QString()).toStdString();

    // Reads from the database file through a separate object, so the checks cover what was saved
    // and not what the model holds in memory.
    Database stored(Database::defaultPath(), true);
    const QList<ChatMessage> messages = stored.messages("T");
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.first().text, QStringLiteral("Corrige le test du lecteur"));
    EXPECT_EQ(messages.last().text, QStringLiteral("Corrigé."));
    const QList<ChatAttachment> attachments = stored.attachments(QString("T"));
    ASSERT_EQ(attachments.size(), 1);
    const QJsonObject record = agent.record();
    EXPECT_TRUE(record.value("input").toString().contains(QStringLiteral("Corrige le test du lecteur")));
    const QJsonArray argv = record.value("argv").toArray();
    // Each flag is followed by its value. QJsonArray has no `indexOf`, hence the variant list; a
    // missing flag gives -1, and without the assertion the next read would silently take argument
    // 0.
    const qsizetype modelFlag = argv.toVariantList().indexOf(QStringLiteral("-m"));
    ASSERT_GE(modelFlag, 0);
    EXPECT_EQ(argv.at(modelFlag + 1).toString(), QStringLiteral("ravev-deep"));
    const qsizetype imageFlag = argv.toVariantList().indexOf(QStringLiteral("-i"));
    ASSERT_GE(imageFlag, 0);
    QFile sent(argv.at(imageFlag + 1).toString());
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    // The pasted image must arrive unchanged, without being encoded again.
    EXPECT_EQ(sent.readAll(), png);
    EXPECT_TRUE(views.warnings.isEmpty()) << qPrintable(views.warnings.join(u'\n'));

    // Without an input device the microphone says so and the dictation ends.
    if (!QMediaDevices::audioInputs().isEmpty()) return;
    // Only the locale is replaced, so the outcome does not depend on the machine's language; the
    // expected message is French all the same.
    DictationPlatform english = DictationPlatform::defaults();
    english.locale = [] { return QLocale(QLocale::English, QLocale::UnitedStates); };
    state->dictation()->setPlatform(english);
    click(window->findChild<QQuickItem*>(QStringLiteral("microphoneButton")));
    // The error may come late, so it is awaited before the state is read; the service must then be
    // idle, not stuck in the failed dictation.
    ASSERT_TRUE(waitUntil([&] { return state->dictation()->errorMessage().has_value(); }, 20000));
    EXPECT_EQ(*state->dictation()->errorMessage(), QStringLiteral("Aucune entrée microphone utilisable n’est disponible."));
    EXPECT_EQ(state->dictation()->state(), ComposerDictationService::State::idle);
}

TEST(ComposerPickerScreenshots, BothPagesWith25Models)
{
    ASSERT_TRUE(QDir().mkpath(screenshots));
    Views views;
    // Shared by both windows and declared outside the loop, so it outlives each window that points
    // to it.
    ModelPickerState picker;
    ModelPickerInputs inputs;
    inputs.modelTitle = QStringLiteral("GPT-5.1 Ravev Max");
    for (int i = 0; i < 25; ++i)
        inputs.options.append({QStringLiteral("gpt-5.%1-ravev").arg(i), QStringLiteral("GPT-5.%1 Ravev").arg(i), i == 0,
                               {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("xhigh")},
                               QStringLiteral("medium")});
    inputs.showsEffort = true;
    inputs.canRefresh = true;
    inputs.showsCustomModel = true;
    inputs.defaultModelSubtitle = QStringLiteral("Ensemble de modèles recommandé");
    inputs.effortOptions = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("xhigh")};
    inputs.defaultEffort = QStringLiteral("medium");
    // The fourth option, with an effort other than the default, so the pictures show the selection
    // apart from the defaults.
    inputs.selectedModelID = QStringLiteral("gpt-5.3-ravev");
    inputs.selectedEffort = QStringLiteral("high");
    picker.setInputs(inputs);

    for (const QString page : {"effort", "models"}) {
        views.app.setAppearance(QStringLiteral("light"));
        std::unique_ptr<QQuickWindow> window =
            views.window("Window { width: 520; height: 520; color: 'white'\n required property var pickerState\n"
                         "  ComposerModelPicker { x: 200; y: 40; width: 200; height: 32; picker: pickerState } }",
                         {{"pickerState", QVariant::fromValue(&picker)}});
        ASSERT_NE(window, nullptr) << qPrintable(views.warnings.join(u'\n'));
        // Opened only after the window is exposed. Opening lands on the effort page, so the other
        // page takes one more call.
        picker.open();
        if (page == QLatin1String("models")) picker.showModelPage();
        const QImage image = settled(window.get());
        EXPECT_TRUE(image.save(screenshots + QStringLiteral("/composer-picker-%1.png").arg(page)));
        // Closed while this window still exists, so the next round opens the shared state afresh
        // in its own window.
        picker.setPresented(false);
    }
    EXPECT_TRUE(views.warnings.isEmpty()) << qPrintable(views.warnings.join(u'\n'));
}
} // namespace
