#include "runtime/RuntimeDisplay.h"
#include "window/ChatWindowFixture.h"
#include "window/transcript/ChatColumn.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>

namespace {
using namespace RuntimeEvents;

const QString chatID = QStringLiteral("A");
const QString codeSample = QStringLiteral(
    "func cached(_ key: String) -> Blocks {\n"
    "    if let hit = cache[key] { return hit }\n"
    "    let blocks = parse(key)\n"
    "    cache[key] = blocks\n"
    "    return blocks\n"
    "}");

QString answerText(int i)
{
    return QStringLiteral(
               "## Étape %1\n"
               "J'ai relu le **parseur** et le cache : la lecture reste _linéaire_, même sur une ligne d'un "
               "mégaoctet. Voir [la note](https://example.org/notes/%1) pour le détail.\n"
               "1. mesurer le temps d'ouverture\n"
               "2. garder les blocs déjà lus\n"
               "   - sans relire le début\n"
               "> Les réponses en cours restent en clair jusqu'à la fin du tour.\n")
        .arg(i);
}

QString richAnswer()
{
    return QStringLiteral(
               "## Résultat\n"
               "Le cache est en place. Les messages déjà lus ne sont plus analysés deux fois, et le "
               "texte qui arrive n'est lu qu'à partir de la dernière ligne.\n"
               "```swift\n") +
           codeSample +
           QStringLiteral(
               "\n```\n"
               "![Temps d'ouverture](shots/opening.png)\n"
               "Liens : [documentation](https://example.org/doc) et [piège](javascript:alert(1)).\n"
               "---\n"
               "~~Ancienne mesure~~ remplacée par `bench/TranscriptBench`.");
}

void wheel(QQuickWindow* window, QPointF at, int angle)
{
    QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(window, &event);
}

QImage sampleImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(246, 248, 250));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(51, 156, 255), 6));
    for (int i = 0; i < 8; ++i)
        painter.drawLine(40 + i * 90, height - 40, 40 + (i + 1) * 90, height - 60 - (i * 37 % 200));
    painter.setPen(QColor(60, 60, 60));
    painter.drawText(QRect(0, 10, width, 40), Qt::AlignCenter, QStringLiteral("ms par ouverture"));
    return image;
}

// The real main window on the real application model, over a chat of 300 messages.
class ChatColumnView : public ChatWindowTest {
protected:
    QString project;

    void SetUp() override
    {
        ChatWindowTest::SetUp();
        project = Sandbox::home();
        ASSERT_TRUE(QDir().mkpath(project + "/shots"));
        ASSERT_TRUE(QImageWriter(project + "/shots/opening.png").write(sampleImage(900, 420)));
    }

    // `count` messages over two days, the last answer with code, an image, links and a video.
    void seedChat(const QString& lastAnswer, int count = 300)
    {
        addThread(chatID, 1'800'000'000.0, hostID, project);
        const double start = 1'700'000'000.0;
        const int last = count - 1;
        for (int i = 0; i < count; ++i) {
            const bool user = i % 2 == 0;
            QString text = user ? QStringLiteral("Question %1 : peux-tu vérifier la lecture des réponses ?").arg(i)
                                : answerText(i);
            if (i == last) text = lastAnswer;
            const double at = start + i * 400 + (i >= last - 1 ? 86400 : 0);
            store().save(ChatMessage{messageID(chatID, i), chatID, user ? "user" : "assistant", text, Date{at}});
        }
        const QString pdf = project + "/notes.pdf";
        Sandbox::writeFile(pdf, QByteArray(24'000, 'x'));
        store().save(ChatAttachment{QStringLiteral("F1"), messageID(chatID, last - 1), chatID, QStringLiteral("notes.pdf"),
                                    pdf, QStringLiteral("application/pdf"), 24'000});
        store().save(ChatAttachment{QStringLiteral("F2"), messageID(chatID, last - 1), chatID,
                                    QStringLiteral("opening.png"), project + "/shots/opening.png",
                                    QStringLiteral("image/png"), 41'000});
    }

    // Lets the user's last input count as past.
    void afterUserInput() { clock.advance(0.6); }
    double rowTop(const QString& rowID)
    {
        QQuickItem* item = row(rowID);
        return item ? item->mapToItem(transcript(), QPointF(0, 0)).y() : -1e9;
    }
    void clickChat(const QString& title)
    {
        QQuickItem* entry = nullptr;
        ASSERT_TRUE(settles([&] {
            entry = findItem(window->contentItem(), [&](QQuickItem* item) {
                return QByteArray(item->metaObject()->className()).startsWith("ThreadSidebarRow") &&
                       !item->property("pooled").toBool() && item->property("title").toString() == title;
            });
            return entry != nullptr;
        }));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(entry).toPoint());
    }
};

TEST_F(ChatColumnView, OpensAtTheBottomFollowsAndPagesInPlace)
{
    seedChat(richAnswer());
    AppModel& model = makeModel();
    openWindow(model);
    const QString title = model.threads().first().title;
    // The first frame that shows the newest row shows it at the bottom, not short of its end.
    std::optional<double> firstShownDistance;
    const auto frames = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        if (!firstShownDistance && transcript() && row("message:" + messageID(chatID, 299)))
            firstShownDistance = distanceFromBottom();
    });
    clickChat(title);
    ASSERT_TRUE(waitForSelectionLoad());
    EXPECT_EQ(model.selectedThreadID(), chatID);
    ASSERT_TRUE(settles([&] { return row("message:" + messageID(chatID, 299)) && std::abs(distanceFromBottom()) <= 1; }))
        << distanceFromBottom();
    QObject::disconnect(frames);
    ASSERT_TRUE(firstShownDistance);
    EXPECT_LE(std::abs(*firstShownDistance), 1);
    EXPECT_TRUE(view()->followsTranscriptBottom());

    // A sent message runs a turn whose answer streams into the live row, followed.
    ASSERT_TRUE(model.sendMessage(QStringLiteral("Et la vidéo ?"), chatID, false));
    ASSERT_TRUE(settles([&] { return model.chatState(chatID).runtime != nullptr; }));
    for (int i = 0; i < 12; ++i) model.receive(Delta{QStringLiteral("Ligne %1 de la réponse en cours.\n\n").arg(i)}, chatID);
    ASSERT_TRUE(waitWithClock([&] { return model.chatState(chatID).runtimeDisplay->text().contains("Ligne 11"); }));
    ASSERT_TRUE(settles([&] { return std::abs(distanceFromBottom()) <= 1; })) << distanceFromBottom();

    // The wheel up stops the following: the stored answer does not move the view.
    wheel(window, centre(transcript()), 600);
    ASSERT_TRUE(settles([&] { return !view()->followsTranscriptBottom(); }));
    const double contentYBefore = transcript()->property("contentY").toDouble();
    model.receive(Completed{true, std::nullopt}, chatID);
    ASSERT_TRUE(waitWithClock([&] { return !model.isBusy(chatID); }));
    idle(1.0);
    EXPECT_NEAR(transcript()->property("contentY").toDouble(), contentYBefore, 1);
    EXPECT_GT(distanceFromBottom(), 100);

    // Back at the bottom it follows again.
    transcript()->forceActiveFocus();
    afterUserInput();
    QTest::keyClick(window, Qt::Key_End);
    ASSERT_TRUE(settles([&] { return std::abs(distanceFromBottom()) <= 4; }));
    EXPECT_TRUE(view()->followsTranscriptBottom());
    afterUserInput();
    ASSERT_TRUE(model.sendMessage(QStringLiteral("Encore une ?"), chatID, false));
    ASSERT_TRUE(settles([&] { return model.chatState(chatID).runtime != nullptr; }));
    model.receive(Completed{true, std::nullopt}, chatID);
    ASSERT_TRUE(waitWithClock([&] { return !model.isBusy(chatID); }));
    ASSERT_TRUE(settles([&] { return std::abs(distanceFromBottom()) <= 1; })) << distanceFromBottom();

    // "N messages précédents" loads 80 more, and the message that was first stays at the top.
    const QString anchor = QStringLiteral("message:") + model.messages().first().id;
    const qsizetype loaded = model.messages().size();
    afterUserInput();
    transcript()->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Home);
    QQuickItem* older = nullptr;
    ASSERT_TRUE(settles([&] { return (older = byName(window->contentItem(), "olderMessages")) != nullptr; }));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(older).toPoint());
    ASSERT_TRUE(waitForSelectionLoad());
    ASSERT_EQ(model.messages().size(), loaded + 80);
    ASSERT_TRUE(settles([&] { return !model.olderPageAnchorID() && row(anchor); }));
    idle(0.3);
    EXPECT_NEAR(rowTop(anchor), 0, 1);
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// A chat without older pages: the list shows its first rows while the column comes into view,
// which is no jump of the user's to the top.
TEST_F(ChatColumnView, ShortChatOpensAtTheBottom)
{
    seedChat(richAnswer(), 36);
    AppModel& model = makeModel();
    openWindow(model);
    clickChat(model.threads().first().title);
    ASSERT_TRUE(waitForSelectionLoad());
    ASSERT_TRUE(settles([&] { return row("message:" + messageID(chatID, 35)) && std::abs(distanceFromBottom()) <= 1; }))
        << distanceFromBottom();
    EXPECT_TRUE(view()->followsTranscriptBottom());
}

// The parts of a chat that show only now and then (the busy badges and stop button, the goal
// bar, the banner of an unanswered turn) are made while they show: hidden, they were made with
// every chat opened, and a hidden panel's shadow was still painted.
TEST_F(ChatColumnView, PartsShownNowAndThenAreMadeWhileTheyShow)
{
    using namespace RuntimeEvents;
    seedChat(richAnswer(), 4);
    addThread("U", 1'700'000'000.0, hostID, project);
    store().save(ChatMessage{"U-1", "U", "user", "Relance-moi", Date{1'700'000'000.0}});
    AppModel& model = makeModel();
    openWindow(model);
    model.selectThread(chatID);
    ASSERT_TRUE(waitForSelectionLoad());
    const auto made = [&](const QString& name) {
        return findItem(window->contentItem(), [&](QQuickItem* candidate) { return candidate->objectName() == name; });
    };
    ASSERT_TRUE(settles([&] { return row("message:" + messageID(chatID, 3)); }));
    for (const char* part : {"working-progress", "live-turn-changes", "stopButton", "goal-bar", "interrupted-turn-recovery"})
        EXPECT_EQ(made(QString::fromLatin1(part)), nullptr) << part;

    const struct {
        QStringList parts;
        std::function<void()> show;
        std::function<void()> hide;
        bool keptHidden; // the goal bar stays, hidden, for the sheet it may have open
    } cases[] = {
        // The banner first: the turn of the last case stays unanswered, which shows it again.
        {{"interrupted-turn-recovery"}, [&] { model.selectThread(QStringLiteral("U")); },
         [&] { model.selectThread(chatID); }, false},
        {{"goal-bar"}, [&] { ASSERT_TRUE(model.createGoal(QStringLiteral("Finir"), chatID)); },
         [&] { ASSERT_TRUE(model.deleteGoal(chatID)); }, true},
        {{"working-progress", "stopButton"},
         [&] { ASSERT_TRUE(model.sendMessage(QStringLiteral("Encore ?"), chatID, false)); },
         [&] {
             ASSERT_TRUE(settles([&] { return model.chatState(chatID).runtime != nullptr; }));
             model.receive(Completed{true, std::nullopt}, chatID);
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts.join(u' ').toStdString());
        c.show();
        ASSERT_TRUE(settles([&] { return std::all_of(c.parts.begin(), c.parts.end(), [&](const QString& part) { return item(part); }); }));
        c.hide();
        if (c.keptHidden)
            ASSERT_TRUE(settles([&] {
                return std::all_of(c.parts.begin(), c.parts.end(),
                                   [&](const QString& part) { return made(part) && !made(part)->isVisible(); });
            }));
        else
            ASSERT_TRUE(settles([&] { return std::none_of(c.parts.begin(), c.parts.end(), made); }));
    }
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// The goal sheet is made when it is asked for, each time anew, and stores what is typed in it.
TEST_F(ChatColumnView, GoalSheetComesWhenAskedFor)
{
    seedChat(richAnswer(), 4);
    AppModel& model = makeModel();
    openWindow(model);
    clickChat(model.threads().first().title);
    ASSERT_TRUE(waitForSelectionLoad());
    const auto field = [&] {
        QQuickItem* text = item(QStringLiteral("goal-creator-text"));
        return text && text->isVisible() ? text : nullptr;
    };
    EXPECT_EQ(item(QStringLiteral("goal-creator-text")), nullptr);
    for (const QString& goal : {QStringLiteral("Finir les tests"), QStringLiteral("Finir la doc")}) {
        view()->setShowGoalCreator(true, chatID);
        ASSERT_TRUE(settles([&] { return field() && field()->hasActiveFocus(); }));
        EXPECT_TRUE(field()->property("text").toString().isEmpty());
        for (const QChar letter : goal) QTest::keyClick(window, letter.toLatin1());
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(settles([&] { return !field() && !view()->showGoalCreator(); }));
        ASSERT_TRUE(model.chatState(chatID).goal);
        EXPECT_EQ(model.chatState(chatID).goal->text, goal);
    }
}

// An answer hundreds of thousands of points tall above the new turn: the list's estimate of its
// height swings as rows come and go, which must not move the view by itself. The new turn stays
// followed to its stored answer, and the scroll bar still moves the view under the user's hand.
TEST_F(ChatColumnView, AVeryTallAnswerAboveKeepsTheNewTurnFollowed)
{
    // Many short blocks: tall, yet only the blocks in view are laid out.
    QString tall;
    while (tall.size() < 600'000)
        tall += QStringLiteral("\n\n## Étape\n\nUn paragraphe avec **du gras**.\n\n- premier point\n- second point\n");
    seedChat(tall, 6);
    AppModel& model = makeModel();
    openWindow(model);
    clickChat(model.threads().first().title);
    ASSERT_TRUE(waitForSelectionLoad());
    ASSERT_TRUE(settles([&] { return row("message:" + messageID(chatID, 5)) && std::abs(distanceFromBottom()) <= 1; }))
        << distanceFromBottom();

    bool lostTheBottom = false;
    const auto watch = QObject::connect(view(), &ContentViewState::changed, [&] {
        if (!view()->followsTranscriptBottom()) lostTheBottom = true;
    });
    ASSERT_TRUE(model.sendMessage(QStringLiteral("Encore plus long ?"), chatID, false));
    ASSERT_TRUE(settles([&] { return model.chatState(chatID).runtime != nullptr; }));
    QString delta;
    for (int j = 0; j < 2000; ++j) delta += QStringLiteral("mot%1 ").arg(j % 97) + (j % 200 == 199 ? QStringLiteral("\n\n") : QString());
    for (int i = 0; i < 100; ++i) {
        model.receive(Delta{delta}, chatID);
        idle(0.05);
    }
    model.receive(Completed{true, std::nullopt}, chatID);
    ASSERT_TRUE(waitWithClock([&] { return !model.isBusy(chatID); }));
    const QString stored = QStringLiteral("message:") + model.messages().last().id;
    ASSERT_TRUE(settles([&] { return row(stored) && std::abs(distanceFromBottom()) <= 1; })) << distanceFromBottom();
    QObject::disconnect(watch);
    EXPECT_FALSE(lostTheBottom);
    EXPECT_TRUE(view()->followsTranscriptBottom());

    // Dragging the bar up a little leaves the bottom.
    QQuickItem* bar = item(QStringLiteral("transcriptScrollBar"));
    ASSERT_NE(bar, nullptr);
    const QPoint grip = bar->mapToScene(QPointF(bar->width() / 2, bar->height() - 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, grip);
    QTest::mouseMove(window, grip - QPoint(0, 15));
    QTest::mouseMove(window, grip - QPoint(0, 30));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, grip - QPoint(0, 30));
    ASSERT_TRUE(settles([&] { return !view()->followsTranscriptBottom(); }));
    idle(1.0);
    EXPECT_FALSE(view()->followsTranscriptBottom());
    // Measured from the bottom: the list's estimates move its origin as rows come and go.
    EXPECT_GT(distanceFromBottom(), 100);
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

TEST_F(ChatColumnView, CodeCopyLinksAndVideo)
{
    // A webm made here, for the player.
    const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    ASSERT_FALSE(gst.isEmpty()) << "gstreamer1.0-tools";
    const QString clip = project + "/clip.webm";
    ASSERT_EQ(QProcess::execute(gst, {"-q", "videotestsrc", "num-buffers=20", "!", "video/x-raw,width=160,height=90",
                                      "!", "vp8enc", "!", "webmmux", "!", "filesink", "location=" + clip}),
              0);
    seedChat(richAnswer() + QStringLiteral("\n![Démo](clip.webm)"));
    AppModel& model = makeModel();
    openWindow(model);
    model.selectThread(chatID);
    ASSERT_TRUE(waitForSelectionLoad());
    const QString last = QStringLiteral("message:") + messageID(chatID, 299);
    ASSERT_TRUE(settles([&] { return row(last) && std::abs(distanceFromBottom()) <= 1; }));
    QQuickItem* answer = row(last);

    // Copy puts the raw code on the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("avant"));
    QQuickItem* copy = byName(answer, QStringLiteral("copyCode"));
    ASSERT_NE(copy, nullptr);
    // The code card may sit above the viewport, under a tall answer: brought into view first, as
    // a user's scroll would, so the list stops following its bottom while rows ahead are made.
    QObject* column = transcript()->property("column").value<QObject*>();
    ASSERT_NE(column, nullptr);
    ASSERT_TRUE(settles([&] {
        QMetaObject::invokeMethod(column, "setFollowsBottom", Q_ARG(bool, false));
        const double top = copy->mapToItem(transcript(), QPointF(0, 0)).y();
        if (top >= 0 && top + copy->height() <= transcript()->height()) return true;
        QMetaObject::invokeMethod(transcript(), "scrollBy", Q_ARG(QVariant, top - 20));
        return false;
    }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(copy).toPoint());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), codeSample);

    // "Lire la vidéo" makes the player.
    QQuickItem* play = nullptr;
    ASSERT_TRUE(settles([&] { return (play = byName(answer, QStringLiteral("playVideo"))) != nullptr; }));
    // The player of this video, not the image's.
    QQuickItem* box = play->parentItem();
    EXPECT_EQ(byName(box, QStringLiteral("videoPlayer"))->property("item").value<QObject*>(), nullptr);
    // Brought into view as the code card was: a click outside the viewport reaches nothing.
    ASSERT_TRUE(settles([&] {
        const double top = play->mapToItem(transcript(), QPointF(0, 0)).y();
        if (top >= 0 && top + play->height() <= transcript()->height()) return true;
        QMetaObject::invokeMethod(transcript(), "scrollBy", Q_ARG(QVariant, top - 20));
        return false;
    }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(play).toPoint());
    ASSERT_TRUE(settles([&] {
        QQuickItem* player = byName(box, QStringLiteral("videoPlayer"));
        return player && player->property("item").value<QObject*>();
    }));
    // Links: the https one reaches the opener, the javascript one is plain text.
    QQuickItem* links = findItem(answer, [](QQuickItem* item) {
        return item->inherits("QQuickTextEdit") && item->property("text").toString().startsWith("Liens");
    });
    ASSERT_NE(links, nullptr);
    const QString shown = links->property("text").toString();
    for (const auto& [word, expected] : {std::pair{"documentation", true}, std::pair{"piège", false}}) {
        opened.clear();
        const int at = int(shown.indexOf(QString::fromUtf8(word))) + 2;
        QRectF rect;
        QMetaObject::invokeMethod(links, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, at));
        const QPointF point = links->mapToScene(rect.center());
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, point.toPoint());
        if (expected) {
            ASSERT_EQ(opened.size(), 1) << word;
            EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.org/doc")));
        } else {
            EXPECT_TRUE(opened.isEmpty()) << word;
        }
    }

}

// Renders the chat to build-folder/screenshots/transcript-<appearance>.png.
TEST_F(ChatColumnView, Screenshots)
{
    seedChat(richAnswer());
    AppModel& model = makeModel();
    const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        app->setAppearance(appearance);
        openWindow(model);
        model.selectThread(chatID);
        ASSERT_TRUE(waitForSelectionLoad());
        const QString last = QStringLiteral("message:") + messageID(chatID, 299);
        ASSERT_TRUE(settles([&] { return row(last) && std::abs(distanceFromBottom()) <= 1; }));
        // Images decoded and code coloured before the picture.
        idle(0.5);
        window->grabWindow();
        idle(0.5);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(folder + QStringLiteral("/transcript-%1.png").arg(appearance)));
        root.reset();
        engine.reset();
    }
}
} // namespace
