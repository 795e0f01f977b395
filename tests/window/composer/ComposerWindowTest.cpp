/*
 * Drives the chat composer and its model picker through real Qt Quick windows and checks what a
 * user, an assistive tool or the started agent would get. A shared harness owns the application
 * object and the QML engine and gathers the views' warnings in one list, which the tests expect to
 * be empty at the end. The fixture adds a thread, makes the model, hands it to the application and
 * only then creates the main window, so that order has to be kept. Tests then act by mouse and
 * keyboard events or directly on the model and composer state. Since the views update through the
 * event loop, results are polled for and not read at once. Two tests also save screenshots, which
 * are not compared with any reference.
 */
#include "app/ZudevApp.h"
#include "model/database/Database.h"
#include "state/AppModelFixture.h"
#include "support/AgentTurn.h"
#include "support/AttachmentCopies.h"
#include "support/QmlWarnings.h"
#include "support/QuickItems.h"
#include "window/composer/ComposerModelPicker.h"
#include "window/composer/ComposerView.h"

#include <QAccessible>
#include <QAudioDevice>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMediaDevices>
#include <QMimeData>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQuickTest/quicktest.h>
#include <QQuickWindow>
#include <QTest>
#include <QThreadPool>

namespace {
const QString screenshots = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");

// An engine over the Zudev module that keeps the views' warnings.
struct Views {
    // Members are destroyed in reverse order, so the application object outlives the engine
    // declared after it.
    ZudevApp app{nullptr};
    QQmlEngine engine;
    QStringList warnings;

    Views()
    {
        collectQmlWarnings(engine, warnings);
    }

    std::unique_ptr<QQuickWindow> window(const QByteArray& body, const QVariantMap& properties)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Zudev\n" + body, QUrl(QStringLiteral("qrc:/test/Composer.qml")));
        return show(component, properties);
    }

    // The application's own main window.
    std::unique_ptr<QQuickWindow> mainWindow(int width, int height)
    {
        // The size is applied after the window has been shown and exposed, so the layout first
        // runs at the window's own size and then again at the requested one.
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Zudev/ZudevWindow.qml")));
        std::unique_ptr<QQuickWindow> made = show(component, {});
        if (made) made->resize(width, height);
        return made;
    }

private:
    // Creates the root object, shows it and waits for its exposure, since grabs and input need a
    // window that is on screen. On a failed creation the result is null and the component's errors
    // are in `warnings`, which is why callers print that list when they assert on the window. The
    // exposure check is an EXPECT because gtest's ASSERT macros can't be used in a function that
    // returns a value.
    std::unique_ptr<QQuickWindow> show(QQmlComponent& component, const QVariantMap& properties)
    {
        std::unique_ptr<QQuickWindow> made(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(properties)));
        for (const QQmlError& error : component.errors()) warnings.append(error.toString());
        if (made) {
            made->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(made.get()));
        }
        return made;
    }
};

QImage settled(QQuickWindow* window)
{
    // The wait runs the event loop for 100 ms, so pending bindings, layouts and short animations
    // can proceed before the frame is grabbed.
    QTest::qWait(100);
    return window->grabWindow();
}

// Encodes in memory through a buffer that writes into `bytes`, so the same bytes can serve as file
// content, as clipboard data and as the value to compare with later.
QByteArray pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The main window on the real application model, chat "T" selected, its composer in the chat
// column.
class ComposerWindowTest : public AppModelTest {
protected:
    void TearDown() override
    {
        // The window goes first, because its views are bound to the model destroyed next. Work
        // still running on the global thread pool is then waited for, so that it ends before the
        // base fixture tears down.
        window.reset();
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    // Brings up the whole scene for a test. Returns void so that the ASSERT macros can be used.
    // Anything the window must start with, such as the language, is set before this call.
    void open(Options options = {}, int width = 1100, int height = 700)
    {
        // Turns start only in an existing folder.
        QDir().mkpath(Sandbox::home() + QStringLiteral("/project"));
        addThread("T");
        makeModel(options);
        model().selectThread("T");
        ASSERT_TRUE(waitForSelectionLoad());
        // The model is handed over with its selection loaded and before the window exists, so the
        // first bindings already see chat "T".
        views.app.setModel(&model());
        window = views.mainWindow(width, height);
        ASSERT_NE(window, nullptr) << qPrintable(views.warnings.join(u'\n'));
        ASSERT_TRUE(waitUntil([&] { return composerState() != nullptr; })) << "the chat column holds the composer";
    }

    QQuickItem* item(const QString& name) const { return byName(window->contentItem(), name); }

    // Null while the composer isn't in the item tree or its property holds another type, which
    // makes the call usable as a polling condition. The pointer belongs to the view, so it is
    // looked up again for each window.
    ComposerViewState* composerState() const
    {
        QQuickItem* composer = item(QStringLiteral("composer"));
        return composer ? qobject_cast<ComposerViewState*>(composer->property("composerState").value<QObject*>())
                        : nullptr;
    }

    // The picker's row of that title, once it is on screen.
    QQuickItem* pickerRow(const QString& title) const
    {
        // The title alone isn't enough: the item must also be visible and of kind "model". Null
        // until such a row exists, so callers poll for it.
        return findItem(window->contentItem(), [&](QQuickItem* candidate) {
            return candidate->isVisible()
                   && candidate->property("modelData").toMap().value(QStringLiteral("title")) == title
                   && candidate->property("kind").toString() == QLatin1String("model");
        });
    }

    // Sends a real mouse click to the window at the item's centre, so whatever lies on top at that
    // point receives it. For example, a 32 by 32 item at (100, 600) in the scene is clicked at
    // (116, 616). A centre outside the window fails here, where the cause is plain, and not later
    // as a click without effect.
    void click(QQuickItem* target)
    {
        ASSERT_NE(target, nullptr);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        ASSERT_TRUE(QRectF(0, 0, window->width(), window->height()).contains(centre)) << "on screen";
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    // Writes the bytes under the sandbox's temporary folder and returns the full path, ready to be
    // turned into a local file URL.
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
        // The centre lies below the 400 pixel high image: with a vertical radius of 220 the top is
        // at 520 - 220 = 300, so a hill shows in the lowest 100 pixels. It spans x from -120 to
        // 720, wider than the image.
        painter.drawEllipse(QPoint(300, 520), 420, 220);
        painter.end();
        return pngOf(image);
    }

    // Declared before `window`, so the engine outlives the window it made even if the window is
    // still there when the fixture is destroyed.
    Views views;
    std::unique_ptr<QQuickWindow> window;
};

// Fills the composer with two queued messages, an image, a long pasted text, a PDF, two remarks
// and a draft, then saves one picture per appearance. It fails on a missing element, a failed save
// or a view warning, not on how the picture looks.
TEST_F(ComposerWindowTest, ScreenshotsOfAComposerWithQueueAttachmentsAndRemarks)
{
    ASSERT_TRUE(QDir().mkpath(screenshots));
    // The default runtime's turn never ends: what is sent next is queued.
    open();
    ASSERT_TRUE(model().sendMessage("Premier", "T", false));
    ASSERT_TRUE(model().queueComposerMessage(QStringLiteral("Ajoute aussi les tests de la migration"), std::nullopt));
    ASSERT_TRUE(model().queueComposerMessage(
        QStringLiteral("Puis mets à jour le changelog et la documentation de l’API publique"), std::nullopt));
    model().addAttachment(QUrl::fromLocalFile(file("plage.png", photo())));
    model().addPastedTextAttachment(QStringLiteral("Journal de compilation\n") + QString(6000, u'x'));
    model().addAttachment(QUrl::fromLocalFile(file("rapport-trimestriel.pdf", QByteArray(184'000, 'p'))));
    settleAttachmentCopies();
    model().addReviewComment("T", "src/main.cpp", "new", 12, "int main()", "Pourquoi ce retour ?");
    model().addReviewComment("T", "src/main.cpp", "new", 30, "return 1;", "Renvoie plutôt EXIT_FAILURE.");
    // The draft is set in the model and not typed, since the windows pictured below are made anew
    // and must find it there.
    model().updateComposerDraft(QStringLiteral("Corrige aussi la fuite mémoire dans le lecteur **avant** la fusion"), "T");

    for (const QString appearance : {"light", "dark"}) {
        views.app.setAppearance(appearance);
        // A new window is made for each appearance, after the appearance is set. In the first pass
        // the assignment also destroys the window made by open(), once the new one exists.
        window = views.mainWindow(1100, 700);
        ASSERT_NE(window, nullptr) << qPrintable(views.warnings.join(u'\n'));
        QQuickItem* tile = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (tile = item(QStringLiteral("attachmentThumbnail"))) != nullptr; }));
        // The thumbnail item appears before its picture is ready. Without this wait the screenshot
        // could show an empty tile.
        ASSERT_TRUE(waitUntil([&] { return tile->property("loaded").toBool(); }));
        ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("queuedMessageStack")) != nullptr; }));
        const QImage image = settled(window.get());
        EXPECT_TRUE(image.save(screenshots + QStringLiteral("/composer-%1.png").arg(appearance)));
        window.reset();
    }
    EXPECT_TRUE(views.warnings.isEmpty()) << qPrintable(views.warnings.join(u'\n'));
}

// With a remark pending, the model control keeps clear of the microphone at every width: the
// picker shortens, then the count stands aside.
TEST_F(ComposerWindowTest, TheModelControlKeepsClearOfTheMicrophone)
{
    open();
    model().addReviewComment("T", "src/main.cpp", "new", 12, "int main()", "Pourquoi ce retour ?");
    // The compared items may have different parents, so their own x positions can't be compared.
    // Mapping to the scene gives them one coordinate system.
    const auto sceneRect = [](QQuickItem* shown) {
        return shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height()));
    };
    for (const int width : {1100, 900, 760, 640}) {
        SCOPED_TRACE(width);
        window->resize(width, 700);
        // Layouts place their items in the polish step. Before it the items still have the
        // positions of the previous width.
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window.get()));
        QQuickItem* picker = item(QStringLiteral("modelPicker"));
        QQuickItem* microphone = item(QStringLiteral("microphoneButton"));
        ASSERT_TRUE(picker && microphone);
        EXPECT_LE(sceneRect(picker).right(), sceneRect(microphone).left());
        // At a narrow width the count may be absent, and then only the picker and microphone are
        // checked. When present, it must end before the picker starts, giving the order count,
        // picker, microphone.
        if (QQuickItem* count = item(QStringLiteral("reviewCommentCount"))) {
            EXPECT_EQ(count->property("text").toString(), "1 remarque");
            EXPECT_LE(sceneRect(count).right(), sceneRect(picker).left());
        }
    }
    // Going from 640 back to 1100 shows that the count returns when there is room and isn't lost
    // for good after one narrow layout.
    window->resize(1100, 700);
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("reviewCommentCount")) != nullptr; })) << "room for the count";
    EXPECT_TRUE(views.warnings.isEmpty()) << qPrintable(views.warnings.join(u'\n'));
}

// The queue is empty when the window is first laid out, so this covers the panel being added to a
// composer already on screen.
TEST_F(ComposerWindowTest, AMessageQueuedWhileShownAppearsAboveTheBox)
{
    open();
    ASSERT_TRUE(model().sendMessage("Premier", "T", false));
    QQuickItem* box = item(QStringLiteral("composerBox"));
    ASSERT_NE(box, nullptr);
    // The composer has to know of the running turn before send(), since only then is the second
    // message queued. The box's position is also measured after this, so that changes due to the
    // busy state aren't taken for the panel's.
    ASSERT_TRUE(waitUntil([&] { return composerState()->busy(); }));
    const qreal boxTop = box->mapToScene(QPointF()).y();
    composerState()->editorDraftChanged(QStringLiteral("Ensuite, les tests"));
    composerState()->send();
    ASSERT_EQ(model().chatState("T").queuedMessages.size(), 1);
    // Scene y grows downwards, so moving up means a smaller value. With the box at 600, it must
    // get above 560, which a shift of a few pixels doesn't meet.
    EXPECT_TRUE(waitUntil([&] { return box->mapToScene(QPointF()).y() < boxTop - 40; }))
        << "the queue panel stands above the box, which moves up";
    QQuickItem* stack = item(QStringLiteral("queuedMessageStack"));
    ASSERT_NE(stack, nullptr);
    EXPECT_LE(stack->mapToScene(QPointF(0, stack->height())).y(), box->mapToScene(QPointF()).y());
    EXPECT_TRUE(views.warnings.isEmpty()) << qPrintable(views.warnings.join(u'\n'));
}

// What assistive tools are shown: the queue is one container that holds its rows' buttons, and
// the slash menu's rows are labelled in the interface language.
TEST_F(ComposerWindowTest, TheQueueAndTheSlashMenuAsAssistiveToolsSeeThem)
{
    // Set before open(), so the window is created in English.
    views.app.setAppLanguage(QStringLiteral("en"));
    open();
    ASSERT_TRUE(model().sendMessage("Premier", "T", false));
    ASSERT_TRUE(waitUntil([&] { return composerState()->busy(); }));
    ASSERT_TRUE(model().queueComposerMessage(QStringLiteral("Ensuite, les tests"), std::nullopt));
    ASSERT_TRUE(model().queueComposerMessage(QStringLiteral("Puis le changelog"), std::nullopt));
    QQuickItem* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (panel = item(QStringLiteral("queuedMessagePanel"))) != nullptr; }));

    // The accessible elements under `parent`, depth first.
    const std::function<void(QAccessibleInterface*, QList<QAccessibleInterface*>&)> elements =
        [&](QAccessibleInterface* parent, QList<QAccessibleInterface*>& found) {
            for (int i = 0; i < parent->childCount(); ++i) {
                QAccessibleInterface* child = parent->child(i);
                if (!child) continue;
                found.append(child);
                elements(child, found);
            }
        };
    QAccessibleInterface* container = QAccessible::queryAccessibleInterface(panel);
    ASSERT_NE(container, nullptr) << "the panel is an element of its own";
    EXPECT_EQ(container->role(), QAccessible::Grouping);
    QList<QAccessibleInterface*> inside;
    elements(container, inside);
    QStringList buttons;
    // Elements can stay in the accessible tree while hidden, so invisible buttons are left out of
    // the counts.
    for (QAccessibleInterface* element : inside)
        if (element->role() == QAccessible::Button && !element->state().invisible)
            buttons.append(element->text(QAccessible::Name));
    EXPECT_EQ(buttons.count(QStringLiteral("Retirer")), 2) << qPrintable(buttons.join(u'|'));
    // The first message has nothing ahead of it, so two queued messages give one such button,
    // while the other two kinds appear once per message.
    EXPECT_EQ(buttons.count(QStringLiteral("Prioriser")), 1) << "only the second message moves forward";
    EXPECT_EQ(buttons.count(QStringLiteral("Options du message en attente")), 2);

    composerState()->editorDraftChanged(QStringLiteral("/"));
    QStringList labels;
    ASSERT_TRUE(waitUntil([&] {
        // The condition runs many times. Without clearing, one label found in two polls would add
        // up to the expected two.
        labels.clear();
        QList<QAccessibleInterface*> all;
        // The search starts at the window and not at the queue panel, and the leading slash picks
        // the menu's rows out of all its buttons.
        elements(QAccessible::queryAccessibleInterface(window.get()), all);
        for (QAccessibleInterface* element : all)
            if (element->role() == QAccessible::Button && !element->state().invisible
                && element->text(QAccessible::Name).startsWith(u'/'))
                labels.append(element->text(QAccessible::Name));
        return labels.size() == 2;
    })) << qPrintable(labels.join(u'|'));
    EXPECT_EQ(labels, (QStringList{QStringLiteral("/goal, Create or edit this chat’s goal"),
                                   QStringLiteral("/help, Show the available commands")}));
    EXPECT_TRUE(views.warnings.isEmpty()) << qPrintable(views.warnings.join(u'\n'));
}

// The user's road through the window, over the real Ravev runtime and the fake agent.
TEST_F(ComposerWindowTest, TypedPastedAndPickedMessageStartsTheAgentsTurn)
{
    // The agent is scripted with two output events: a thread start and one finished message. The
    // text of the second is the reply looked for in the database below.
    const FakeAgent agent("ravev", {R"({"type":"thread.started","thread_id":"R-1"})",
                                    R"({"type":"item.completed","item":{"id":"i1","type":"agent_message","text":"Corrigé."}})"});
    open({.builtInRuntimes = true});
    // The second model is picked later. As it isn't the default, finding it in the agent's
    // arguments shows that the choice was passed on.
    ASSERT_TRUE(loadCatalogue(accountID, hostID, R"([
        {"model": "ravev-swift", "displayName": "Ravev Swift", "isDefault": true,
         "supportedReasoningEfforts": ["low", "medium"], "defaultReasoningEffort": "low"},
        {"model": "ravev-deep", "displayName": "Ravev Deep", "supportedReasoningEfforts": ["medium", "high"],
         "defaultReasoningEffort": "high"}])"));
    // Key events go to the item with active focus, and an item has that only in an active window.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QQuickItem* area = item(QStringLiteral("composerTextArea"));
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(waitUntil([&] { return area->hasActiveFocus(); })) << "the editor takes the keyboard when shown";

    for (const char key : QByteArrayLiteral("Corrige le test du lecteur")) QTest::keyClick(window.get(), key);
    const QByteArray png = pngOf(QImage(40, 30, QImage::Format_RGB32));
    auto* clipboard = new QMimeData;
    clipboard->setData(QStringLiteral("image/png"), png);
    // The clipboard takes ownership of the mime data, so it isn't deleted here. It holds image
    // bytes and no text, which is what the check of the unchanged editor text relies on.
    QGuiApplication::clipboard()->setMimeData(clipboard);
    QTest::keyClick(window.get(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return model().draftAttachments().size() == 1; }));
    EXPECT_EQ(area->property("text").toString(), QStringLiteral("Corrige le test du lecteur")) << "an image inserts no text";

    // The picker opens on its effort page; its model line leads to the catalogue.
    ComposerViewState* state = composerState();
    click(item(QStringLiteral("modelPicker")));
    ASSERT_TRUE(waitUntil([&] { return state->picker()->isPresented(); }));
    click(item(QStringLiteral("effortPageModelButton")));
    QQuickItem* row = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (row = pickerRow(QStringLiteral("Ravev Deep"))) != nullptr; }));
    click(row);
    ASSERT_TRUE(waitUntil([&] { return model().selectedThread()->model == QStringLiteral("ravev-deep"); }));

    // The picker was used last, so the editor is clicked to get the focus back before Return is
    // pressed.
    click(area);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return model().isBusy("T"); }));
    EXPECT_TRUE(area->property("text").toString().isEmpty()) << "an accepted message empties the editor";
    // The turn now waits on the agent, so it gets a limit of 20 seconds.
    ASSERT_TRUE(waitWithClock([&] { return !model().isBusy("T"); }, 20000));
    EXPECT_FALSE(model().errorText()) << model().errorText().value_or(QString()).toStdString();

    // A second connection to the default path reads what was actually stored, independent of what
    // the model holds in memory.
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
    // Converted to a variant list because QJsonArray has no indexOf. A missing flag gives -1,
    // which the assertion stops before the next argument is read as its value.
    const qsizetype modelFlag = argv.toVariantList().indexOf(QStringLiteral("-m"));
    ASSERT_GE(modelFlag, 0);
    EXPECT_EQ(argv.at(modelFlag + 1).toString(), QStringLiteral("ravev-deep"));
    const qsizetype imageFlag = argv.toVariantList().indexOf(QStringLiteral("-i"));
    ASSERT_GE(imageFlag, 0);
    // The path handed to the agent must still be readable after the turn, and its content must
    // equal the pasted image byte for byte.
    QFile sent(argv.at(imageFlag + 1).toString());
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    EXPECT_EQ(sent.readAll(), png);
    EXPECT_TRUE(views.warnings.isEmpty()) << qPrintable(views.warnings.join(u'\n'));

    // Without an input device the microphone says so and the dictation ends.
    if (!QMediaDevices::audioInputs().isEmpty()) return;
    DictationPlatform english = DictationPlatform::defaults();
    // Only the locale is replaced; the other hooks keep their defaults. This makes the dictation
    // language independent of the machine's settings.
    english.locale = [] { return QLocale(QLocale::English, QLocale::UnitedStates); };
    state->dictation()->setPlatform(english);
    click(item(QStringLiteral("microphoneButton")));
    ASSERT_TRUE(waitUntil([&] { return state->dictation()->errorMessage().has_value(); }, 20000));
    EXPECT_EQ(*state->dictation()->errorMessage(), QStringLiteral("Aucune entrée microphone utilisable n’est disponible."));
    EXPECT_EQ(state->dictation()->state(), ComposerDictationService::State::idle);
}

// The editor is a plain text edit in a flickable: it keeps its cursor in sight as a long text
// scrolls, and its bar is made with the first text taller than the editor.
TEST_F(ComposerWindowTest, ALongTextKeepsItsCursorInSightAndBringsTheBar)
{
    open();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QQuickItem* area = item(QStringLiteral("composerTextArea"));
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(waitUntil([&] { return area->hasActiveFocus(); }));
    // A flickable puts its children in a content item, so the editor's parent is that item and the
    // flickable is one level higher. The next line guards this, since another wrapper in the view
    // would break it.
    QQuickItem* flickable = area->parentItem()->parentItem();
    ASSERT_TRUE(flickable && flickable->inherits("QQuickFlickable"));
    const auto contentY = [&] { return flickable->property("contentY").toDouble(); };
    const auto bar = [&] {
        // The type is tested by class name, so Qt's private headers aren't needed. The lookup is
        // repeated on each call because the bar is created later.
        for (QQuickItem* child : flickable->childItems())
            if (child->inherits("QQuickScrollBar")) return child;
        return static_cast<QQuickItem*>(nullptr);
    };
    EXPECT_EQ(bar(), nullptr) << "no bar for a short text";

    for (int line = 1; line <= 20; ++line) {
        for (const char key : QByteArray("ligne ") + QByteArray::number(line)) QTest::keyClick(window.get(), key);
        // Shift+Return breaks the line, where plain Return would send the message. The last line
        // gets no break, so 20 lines hold 19 of them.
        if (line < 20) QTest::keyClick(window.get(), Qt::Key_Return, Qt::ShiftModifier);
    }
    ASSERT_TRUE(waitUntil([&] { return flickable->property("contentHeight").toDouble() > flickable->height() + 1; }));
    EXPECT_EQ(area->property("text").toString().count(u'\n'), 19);
    const QRectF cursor = area->property("cursorRectangle").toRectF();
    EXPECT_GT(contentY(), 0);
    // The cursor rectangle is in text coordinates, and the visible part runs from contentY to
    // contentY plus the height. With a height of 120 scrolled to 200, the cursor must lie between
    // 200 and 320.5, the half pixel allowing for rounding.
    EXPECT_GE(cursor.top(), contentY());
    EXPECT_LE(cursor.bottom(), contentY() + flickable->height() + 0.5) << "the cursor stays in sight";
    ASSERT_TRUE(waitUntil([&] { return bar() != nullptr; })) << "the bar comes with the long text";
    EXPECT_DOUBLE_EQ(bar()->height(), flickable->height());
    EXPECT_DOUBLE_EQ(bar()->x() + bar()->width(), flickable->width()) << "along the trailing edge";

    // Back at the top, the cursor brings the text back with it.
    QTest::keyClick(window.get(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return contentY() == 0; }));
    EXPECT_TRUE(views.warnings.isEmpty()) << qPrintable(views.warnings.join(u'\n'));
}

// Needs no application model: the picker's state is filled by hand and passed to a small window
// that holds only the picker.
TEST(ComposerPickerScreenshots, BothPagesWith25Models)
{
    ASSERT_TRUE(QDir().mkpath(screenshots));
    Views views;
    ModelPickerState picker;
    ModelPickerInputs inputs;
    inputs.modelTitle = QStringLiteral("GPT-5.1 Ravev Max");
    // Yields the ids gpt-5.0-ravev to gpt-5.24-ravev, with the flag true for the first alone. The
    // id selected below, gpt-5.3-ravev, is therefore the fourth entry.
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
    inputs.selectedModelID = QStringLiteral("gpt-5.3-ravev");
    inputs.selectedEffort = QStringLiteral("high");
    picker.setInputs(inputs);

    for (const QString page : {"effort", "models"}) {
        views.app.setAppearance(QStringLiteral("light"));
        // The window is local to the pass, while `picker` is declared outside the loop. It
        // therefore outlives each window that refers to it and carries its state into the next
        // pass.
        std::unique_ptr<QQuickWindow> window =
            views.window("Window { width: 520; height: 520; color: 'white'\n required property var pickerState\n"
                         "  ComposerModelPicker { x: 200; y: 40; width: 200; height: 32; picker: pickerState } }",
                         {{"pickerState", QVariant::fromValue(&picker)}});
        ASSERT_NE(window, nullptr) << qPrintable(views.warnings.join(u'\n'));
        picker.open();
        // Opening alone gives the effort page, so only the models pass needs this further step.
        if (page == QLatin1String("models")) picker.showModelPage();
        const QImage image = settled(window.get());
        EXPECT_TRUE(image.save(screenshots + QStringLiteral("/composer-picker-%1.png").arg(page)));
        // Closes the shared picker before its window goes, so the next pass opens it afresh.
        picker.setPresented(false);
    }
    EXPECT_TRUE(views.warnings.isEmpty()) << qPrintable(views.warnings.join(u'\n'));
}
} // namespace
