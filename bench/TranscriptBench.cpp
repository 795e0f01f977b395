// The transcript on screen, offscreen with the software renderer, at 1440 × 900, over a chat of
// 3,000 messages (answers of 2 to 20 KB, one in fifty of 100 KB with code). A frame runs from the
// work that dirtied it to the window's frameSwapped. Prints:
//   - opening: from the selection to the first frame that shows the chat at its bottom, beside its
//     floor in the same run: the same newest page of rows, each through the app's Markdown-to-
//     document path in one text view, with no row chrome; then the
//     same chat opened again after another one, without what the first opening paid once (target
//     ≤ 1.3× that floor); the first opening also beside Qt's own: the same texts as Qt Quick's
//     Text.MarkdownText in a bottom-to-top list (target ≤ 1.5× it);
//   - opening a chat whose newest answer is one paragraph of 5 MB: the same span, the longest
//     main-thread stall of the 3 s after the selection (target ≤ 50 ms), and the text views and
//     characters made;
//   - scrolling to the top and back at 3,000 px/s while older pages load: frame times
//     (target p99 ≤ 16 ms);
//   - cache hit rates back over the last 50 messages (target ≥ 90 %);
//   - 10,000 deltas/s for 20 s through a live display into the live row: frames counted by time
//     (frames per second, intervals, the longest stall of a watchdog) and the drawn frames' times.
// The chat's views compile after the window's first frame, as in the app, before the first opening;
// the first frame's faces load while the window is made, as the app loads them during its start.
// A timed harness rather than Google Benchmark: each figure is one long run on one window.
// Usage: TranscriptBench [open] (open: the opening figures only)
#include "app/ZudevApp.h"
#include "model/database/Database.h"
#include "platform/Identifiers.h"
#include "runtime/RuntimeDisplay.h"
#include "state/AppModel.h"
#include "state/chats/MessageMarkdown.h"
#include "window/transcript/MessageMarkdownCode.h"
#include "window/transcript/MessageMarkdownInline.h"
#include "WindowBench.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(ZudevPlugin)

namespace {
const QString chatID = QStringLiteral("BENCH-CHAT");
const QString bigChatID = QStringLiteral("BENCH-BIG");
const QString hostID = QStringLiteral("BENCH-HOST");
const QString accountID = QStringLiteral("BENCH-ACCOUNT");

QString paragraph(QRandomGenerator& random)
{
    static const QStringList words = {"le", "parseur", "**cache**", "lit", "chaque", "`bloc`", "une", "fois", "et",
                                      "garde", "_la_", "suite", "pour", "la", "prochaine", "[lecture](https://example.org)",
                                      "des", "réponses", "longues", "sans", "relire", "le", "début"};
    QString text;
    const int count = random.bounded(30, 90);
    for (int i = 0; i < count; ++i) text += words[random.bounded(int(words.size()))] + u' ';
    return text.trimmed() + u'.';
}

QString answer(QRandomGenerator& random, qsizetype size, bool withCode)
{
    QString text = QStringLiteral("## Réponse\n");
    int part = 0;
    while (text.size() < size) {
        switch (part++ % 6) {
        case 0:
        case 1:
            text += paragraph(random) + QStringLiteral("\n\n");
            break;
        case 2:
            text += QStringLiteral("- %1\n- %2\n  - %3\n\n").arg(paragraph(random), paragraph(random), paragraph(random));
            break;
        case 3:
            text += QStringLiteral("> ") + paragraph(random) + QStringLiteral("\n\n");
            break;
        case 4:
            if (withCode) {
                text += QStringLiteral("```swift\n");
                for (int line = 0; line < 40; ++line)
                    text += QStringLiteral("let value%1 = compute(%1, \"texte\") // étape %1\n").arg(line);
                text += QStringLiteral("```\n\n");
            }
            break;
        default:
            text += QStringLiteral("1. ") + paragraph(random) + QStringLiteral("\n2. ") + paragraph(random) +
                    QStringLiteral("\n\n");
        }
    }
    return text;
}

ChatThread benchThread(const QString& id, const QString& title, const QString& projectFolder)
{
    ChatThread thread;
    thread.id = id;
    thread.title = title;
    thread.accountID = accountID;
    thread.hostID = hostID;
    thread.workDirectory = projectFolder;
    thread.createdAt = Date{1'700'000'000};
    thread.updatedAt = Date{1'700'000'000};
    return thread;
}

// One paragraph of `size` characters: words and blanks, no line feed.
QString longParagraph(qsizetype size)
{
    QString text;
    text.reserve(size + 16);
    for (int i = 0; text.size() < size; ++i) text += QStringLiteral("mot%1 ").arg(i % 997);
    text.truncate(size);
    return text;
}

void seed(const QString& projectFolder)
{
    Database store;
    store.save(Account{accountID, QStringLiteral("Ravev"), Provider::ravev, projectFolder, true});
    store.save(Host{hostID, QStringLiteral("Ce Mac"), std::nullopt, projectFolder});
    store.save(benchThread(bigChatID, QStringLiteral("Un paragraphe de 5 Mo"), projectFolder));
    store.save(ChatMessage{QStringLiteral("B0"), bigChatID, "user", QStringLiteral("Écris sans t'arrêter."),
                           Date{1'600'000'000.0}});
    store.save(ChatMessage{QStringLiteral("B1"), bigChatID, "assistant", longParagraph(5'000'000),
                           Date{1'600'000'060.0}});
    store.save(benchThread(chatID, QStringLiteral("Trois mille messages"), projectFolder));
    QRandomGenerator random(3000);
    for (int i = 0; i < 3000; ++i) {
        const bool user = i % 2 == 0;
        QString text;
        if (user) text = QStringLiteral("Question %1 : ").arg(i) + paragraph(random);
        else if (i % 100 == 1) text = answer(random, 100'000, true);
        else text = answer(random, random.bounded(2'000, 20'000), random.bounded(4) == 0);
        store.save(ChatMessage{QStringLiteral("M%1").arg(i, 5, 10, QChar(u'0')), chatID, user ? "user" : "assistant",
                               text, Date{1'700'000'000.0 + i * 60}});
    }
}

void clearRenderCaches()
{
    MessageBlockCache::shared().values().clear();
    MessageInlineCache::shared().values().clear();
    MessageCodeHighlightCache::shared().values().clear();
}

// The texts of the chat's newest page, oldest first.
QStringList newestTexts()
{
    Database store;
    QStringList texts;
    for (const ChatMessage& message : store.recentMessages(chatID, 80)) texts.append(message.text);
    return texts;
}

// Milliseconds from `start` to the first swapped frame after which `shows` holds; negative after
// 10 s without.
double framesUntil(QQuickWindow* window, const std::function<void()>& start, const std::function<bool()>& shows)
{
    bool shown = false;
    qint64 shownAt = 0;
    QElapsedTimer timer;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        if (shown || !shows()) return;
        shown = true;
        shownAt = timer.nsecsElapsed();
    });
    timer.start();
    start();
    while (!shown && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
    return shown ? double(shownAt) / 1e6 : -1;
}

// A floor's window, settled on screen, holding its list of the chat's width: `imports`, then
// `rows` for the list's further properties and delegate.
std::unique_ptr<QQuickWindow> floorWindow(QQmlEngine& engine, const QByteArray& imports, const QByteArray& rows,
                                          QQuickItem*& list)
{
    QQmlComponent component(&engine);
    component.setData(imports + "Window { width: 1440; height: 900; visible: true\n"
                                "ListView { objectName: 'floor'; anchors.fill: parent; spacing: 9; cacheBuffer: 0\n" +
                          rows + " } }",
                      QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    QTest::qWaitForWindowExposed(window.get());
    QTest::qWait(200);
    list = findItem(window->contentItem(), QStringLiteral("floor"));
    return window;
}

// Milliseconds from handing the newest page to a bare list of Markdown text views to the first
// frame that shows its newest row at the bottom; negative when it failed.
double openFloor()
{
    const QStringList texts = newestTexts();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQuickItem* list = nullptr;
    const std::unique_ptr<QQuickWindow> window = floorWindow(
        engine, "import QtQuick\nimport Zudev\n",
        // Keeps its bottom while the rows learn their heights, as the transcript does.
        "property bool follows: false; onContentHeightChanged: if (follows) positionViewAtEnd()\n"
        "delegate: MessageTextBlock { required property string modelData;"
        " x: Math.round((ListView.view.width - width) / 2); width: 738; source: modelData }",
        list);
    if (!window) return -1;
    const double shownAt = framesUntil(window.get(), [&] {
        list->setProperty("model", texts);
        list->setProperty("follows", true);
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
    }, [&] {
        if (list->property("count").toInt() == 0) return false;
        if (!list->property("atYEnd").toBool()) {
            QMetaObject::invokeMethod(list, "positionViewAtEnd");
            return false;
        }
        QQuickItem* last = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, last),
                                  Q_ARG(int, list->property("count").toInt() - 1));
        return last != nullptr;
    });
    if (shownAt < 0)
        std::fprintf(stderr, "floor: %d rows, at end %d, y %.0f origin %.0f height %.0f\n", list->property("count").toInt(),
                     int(list->property("atYEnd").toBool()), list->property("contentY").toDouble(),
                     list->property("originY").toDouble(), list->property("contentHeight").toDouble());
    return shownAt;
}

// Milliseconds from handing the same newest page, newest first, to a bottom-to-top list of Qt's
// own Markdown text views to the first frame that shows the newest row: what Qt Quick alone pays
// for the same texts on screen. Negative when it failed.
double markdownTextFloor()
{
    QStringList texts = newestTexts();
    std::reverse(texts.begin(), texts.end());
    QQmlEngine engine;
    QQuickItem* list = nullptr;
    const std::unique_ptr<QQuickWindow> window = floorWindow(
        engine, "import QtQuick\n",
        "verticalLayoutDirection: ListView.BottomToTop\n"
        "delegate: Text { required property string modelData;"
        " x: Math.round((ListView.view.width - width) / 2); width: 738; wrapMode: Text.Wrap;"
        " textFormat: Text.MarkdownText; font.pixelSize: 14; text: modelData }",
        list);
    if (!window) return -1;
    return framesUntil(window.get(), [&] { list->setProperty("model", texts); }, [&] {
        QQuickItem* newest = nullptr;
        if (list->property("count").toInt() > 0)
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, newest), Q_ARG(int, 0));
        return newest != nullptr;
    });
}

struct Opening {
    double milliseconds = -1;
    double cpuMilliseconds = 0;
};

// From the selection to the first frame that shows the chat at its bottom, with its newest row.
Opening openChat(AppModel& model, QQuickWindow* window, const QString& id)
{
    bool shown = false;
    qint64 shownAt = 0;
    timespec cpuStart{};
    timespec cpuEnd{};
    QElapsedTimer timer;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        if (shown || model.messages().isEmpty()) return;
        const qint64 swapped = timer.nsecsElapsed();
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        QQuickItem* list = findItem(window->contentItem(), QStringLiteral("transcript"));
        if (!list || !list->property("atYEnd").toBool()) return;
        if (!findItem(list, QStringLiteral("message:") + model.messages().last().id)) return;
        shown = true;
        shownAt = swapped;
        cpuEnd = cpu;
    });
    timespec monotonic{};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
    timer.start();
    model.selectThread(id);
    while (!shown && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // As the application's event loop does: the view of the chat left goes now, not at exit
        // (selected from here, outside any event, its deletion would otherwise wait for ever).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QObject::disconnect(connection);
    // For profiles taken with a monotonic clock: the span of the opening.
    std::fprintf(stderr, "opening %s: monotonic %.6f to %.6f s\n", qPrintable(id),
                 double(monotonic.tv_sec) + double(monotonic.tv_nsec) / 1e9,
                 double(monotonic.tv_sec) + double(monotonic.tv_nsec) / 1e9 + double(timer.nsecsElapsed()) / 1e9);
    if (!shown) {
        QQuickItem* list = findItem(window->contentItem(), QStringLiteral("transcript"));
        if (list)
            std::fprintf(stderr, "%s not shown: %d rows, at end %d, y %.0f origin %.0f height %.0f view %.0f\n",
                         qPrintable(id), list->property("count").toInt(), int(list->property("atYEnd").toBool()),
                         list->property("contentY").toDouble(), list->property("originY").toDouble(),
                         list->property("contentHeight").toDouble(), list->height());
        return {};
    }
    return {double(shownAt) / 1e6, double(cpuEnd.tv_sec - cpuStart.tv_sec) * 1e3 +
                                       double(cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e6};
}

// The text views under `root` and the characters of their documents.
void countTextViews(QQuickItem* root, qsizetype& views, qsizetype& characters)
{
    if (!root) return;
    if (root->inherits("QQuickTextEdit")) {
        ++views;
        if (auto* document = root->property("textDocument").value<QQuickTextDocument*>())
            characters += document->textDocument()->characterCount();
    }
    for (QQuickItem* child : root->childItems()) countTextViews(child, views, characters);
}

template <typename Cache>
void printRate(const char* name, Cache& cache)
{
    const double hits = double(cache.hits());
    const double total = hits + double(cache.misses());
    std::printf("%-44s %6.1f %% of %.0f lookups\n", name, total > 0 ? 100 * hits / total : 100.0, total);
}
} // namespace

int main(int argc, char** argv)
{
    // Line by line: a run stopped by a time limit still shows what it measured.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir sandbox;
    useSandboxOffscreen(sandbox);
    QGuiApplication application(argc, argv);
    const QString project = sandbox.path() + QStringLiteral("/project");
    QDir().mkpath(project);
    QDir().mkpath(sandbox.path() + QStringLiteral("/XDG_DATA_HOME/Zudev"));
    seed(project);

    clearRenderCaches();
    const double floor = openFloor();
    clearRenderCaches();
    const double markdownFloor = markdownTextFloor();

    ZudevApp zudev(nullptr);
    AppModel model(nullptr, [](const ChatThread&, const Account&, const Host&, RuntimeEmit) {
        return std::make_unique<SilentRuntime>();
    }, [](const Account&, const Host&) { return std::optional<QString>(); });
    zudev.setModel(&model);
    // Loaded as the app loads it: the application engine gives the window's incubation
    // controller to the engine, so rows ahead of the viewport are made between frames.
    QQmlApplicationEngine engine;
    // The faces the app loads while its window's types compile.
    ZudevScene::loadFirstFrameFaces(&engine);
    QQuickWindow* window = loadMainWindow(engine);
    if (!window) return 1;
    std::printf("%-44s %s\n", "incubation between frames", engine.incubationController() ? "yes" : "no");
    window->resize(1440, 900);
    // As the app does once its window is up: the chat's views compile on the loading thread, and
    // a chat opened after that finds them ready.
    std::vector<std::unique_ptr<QQmlComponent>> chatViewTypes;
    QElapsedTimer sinceFirstFrame;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            sinceFirstFrame.start();
            chatViewTypes = ZudevScene::compileChatViews(engine);
        },
        Qt::SingleShotConnection);
    window->show();
    QTest::qWaitForWindowExposed(window);
    const bool compiled = QTest::qWaitFor([&] {
        return !chatViewTypes.empty() && std::none_of(chatViewTypes.begin(), chatViewTypes.end(),
                                                      [](const auto& type) { return type->isLoading(); });
    }, 10000);
    std::printf("%-44s %6.1f ms%s\n", "chat's views compiled after the first frame", double(sinceFirstFrame.nsecsElapsed()) / 1e6,
                compiled ? "" : " (not done)");
    QTest::qWait(200);

    // Opening: from the selection to the first frame that shows the chat at its bottom, with
    // its newest row.
    {
        const Opening opened = openChat(model, window, chatID);
        std::printf("%-44s %6.1f ms (target ≤ 1.5× the Qt floor: %.1f ms)\n", "open: selection to first frame",
                    opened.milliseconds, 1.5 * markdownFloor);
        std::printf("%-44s %6.1f ms (%.2f× it)\n", "open Qt floor: Text.MarkdownText list", markdownFloor,
                    markdownFloor > 0 ? opened.milliseconds / markdownFloor : 0.0);
        std::printf("%-44s %6.1f ms (%.2f× it)\n", "open floor: same page, bare Markdown views", floor,
                    floor > 0 ? opened.milliseconds / floor : 0.0);
        // The same span in CPU time of the interface's thread: the figure to compare on a busy machine.
        std::printf("%-44s %6.1f ms\n", "open: CPU time of the interface's thread", opened.cpuMilliseconds);
    }
    QTest::qWait(500);
    // A chat whose newest answer is one paragraph of 5 MB.
    const auto openBigParagraph = [&] {
        clearRenderCaches();
        FrameMeter meter(window);
        // The answer's rows may come after the row itself: also the first frame that shows its text.
        QElapsedTimer sinceSelection;
        qint64 textShownAt = -1;
        const auto textShown = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
            if (textShownAt >= 0 || model.messages().isEmpty() || model.selectedThreadID() != bigChatID) return;
            qsizetype views = 0;
            qsizetype characters = 0;
            countTextViews(findItem(window->contentItem(), QStringLiteral("message:") + model.messages().last().id), views,
                           characters);
            if (characters > 1) textShownAt = sinceSelection.nsecsElapsed();
        });
        sinceSelection.start();
        const Opening big = openChat(model, window, bigChatID);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        qsizetype views = 0;
        qsizetype characters = 0;
        countTextViews(findItem(window->contentItem(), QStringLiteral("transcript")), views, characters);
        std::printf("%-44s %6.1f ms (CPU of the interface's thread %.1f ms)\n", "open 5 MB paragraph: to first frame",
                    big.milliseconds, big.cpuMilliseconds);
        QObject::disconnect(textShown);
        std::printf("%-44s %6.1f ms\n", "open 5 MB paragraph: to its text in view", double(textShownAt) / 1e6);
        meter.print("open 5 MB paragraph, 3 s");
        std::printf("%-44s %lld views, %lld characters\n", "open 5 MB paragraph: text views made",
                    static_cast<long long>(views), static_cast<long long>(characters));
    };

    openBigParagraph();
    // Back to the long chat: what the first opening paid once (code made on first use, the date
    // formatter) is not paid again; the render caches are emptied as for the floor.
    {
        clearRenderCaches();
        const Opening again = openChat(model, window, chatID);
        std::printf("%-44s %6.1f ms (%.2f× the floor, target ≤ 1.3×; CPU %.1f ms)\n",
                    "open again: selection to first frame", again.milliseconds,
                    floor > 0 ? again.milliseconds / floor : 0.0, again.cpuMilliseconds);
    }
    if (argc > 1 && QByteArray(argv[1]) == "open") return 0;
    QTest::qWait(500);
    QQuickItem* list = findItem(window->contentItem(), QStringLiteral("transcript"));
    if (!list) return 1;

    // Scrolling at 3,000 px/s: 50 px per 60 Hz frame, to the top (older pages loading) and back.
    const double step = 3000.0 / 60;
    const auto contentY = [&] { return list->property("contentY").toDouble(); };
    const auto originY = [&] { return list->property("originY").toDouble(); };
    Frames up;
    Frames down;
    QElapsedTimer pace;
    pace.start();
    const double scrollSeconds = 20;
    for (int i = 0; i < int(scrollSeconds * 60); ++i) {
        if (contentY() <= originY() + 1) {
            if (!model.hasOlderMessages()) break;
            if (!model.olderMessagesLoading() && !model.olderPageAnchorID()) model.loadOlderMessages();
        }
        up.milliseconds.append(frame(window, [&] { list->setProperty("contentY", std::max(originY(), contentY() - step)); }));
        while (pace.nsecsElapsed() < qint64(i + 1) * 1'000'000'000 / 60) QCoreApplication::processEvents();
    }
    MessageBlockCache::shared().values().resetStatistics();
    MessageInlineCache::shared().values().resetStatistics();
    MessageCodeHighlightCache::shared().values().resetStatistics();
    for (int i = 0; i < int(scrollSeconds * 60) * 3; ++i) {
        const double bottom = originY() + list->property("contentHeight").toDouble() - list->height();
        if (contentY() >= bottom - 1) break;
        down.milliseconds.append(frame(window, [&] { list->setProperty("contentY", std::min(bottom, contentY() + step)); }));
    }
    up.print("scroll up at 3,000 px/s, pages loading");
    down.print("scroll back down at 3,000 px/s");

    // Back over the last 50 messages: up past them, then down again, counting only the way back.
    {
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTest::qWait(300);
        // Moving contentY by hand is not the user's scrolling: without this the transcript keeps
        // following its bottom and snaps back.
        QObject* column = list->property("column").value<QObject*>();
        const auto upStep = [&] {
            QMetaObject::invokeMethod(column, "setFollowsBottom", Q_ARG(bool, false));
            list->setProperty("contentY", std::max(originY(), contentY() - step));
        };
        int steps = 0;
        const QString fiftieth = QStringLiteral("message:") + model.messages().at(model.messages().size() - 50).id;
        while (!findItem(list, fiftieth) && steps++ < 4000)
            frame(window, upStep);
        // On until the newest row's delegate is released too: the way back then builds every
        // row again and asks the caches, instead of finding the delegates still alive.
        const auto newestRowAlive = [&] {
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item),
                                      Q_ARG(int, list->property("count").toInt() - 1));
            return item != nullptr;
        };
        while (newestRowAlive() && steps++ < 8000)
            frame(window, upStep);
        for (int k = 0; k < 20; ++k) frame(window, upStep);
        MessageBlockCache::shared().values().resetStatistics();
        MessageInlineCache::shared().values().resetStatistics();
        MessageCodeHighlightCache::shared().values().resetStatistics();
        for (int k = 0; k < 8000; ++k) {
            const double bottom = originY() + list->property("contentHeight").toDouble() - list->height();
            if (contentY() >= bottom - 1) break;
            frame(window, [&] { list->setProperty("contentY", std::min(bottom, contentY() + step)); });
        }
        printRate("hit rate, blocks, back over the last 50", MessageBlockCache::shared().values());
        printRate("hit rate, inline text, back over the last 50", MessageInlineCache::shared().values());
        printRate("hit rate, code colours, back over the last 50", MessageCodeHighlightCache::shared().values());
    }

    // Streaming: 10,000 deltas a second for 20 s through the chat's live display.
    {
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        model.sendMessage(QStringLiteral("Une très longue réponse, s'il te plaît."), chatID, false);
        QElapsedTimer started;
        started.start();
        while (!model.chatState(chatID).runtime && started.elapsed() < 10000) QCoreApplication::processEvents();
        RuntimeDisplay* display = model.chatState(chatID).runtimeDisplay.get();
        if (!display) {
            std::fprintf(stderr, "the turn did not start: %s\n", qPrintable(model.errorText().value_or(QString())));
            return 1;
        }
        Frames live;
        bool dirty = false;
        QElapsedTimer since;
        QObject::connect(display, &RuntimeDisplay::changed, [&] {
            dirty = true;
            since.start();
        });
        QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
            if (!dirty) return;
            dirty = false;
            live.milliseconds.append(double(since.nsecsElapsed()) / 1e6);
        });
        FrameMeter meter(window);
        QElapsedTimer clock;
        clock.start();
        qint64 sent = 0;
        while (clock.elapsed() < 20'000) {
            const qint64 due = clock.nsecsElapsed() / 100'000; // one per 0.1 ms
            for (; sent < due; ++sent) {
                QString delta = QStringLiteral("mot%1 ").arg(sent % 97);
                if (sent % 200 == 199) delta += QStringLiteral("\n\n");
                model.receive(RuntimeEvents::Delta{delta}, chatID);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        meter.print("live answer, by time");
        live.print("live answer, 10,000 deltas/s for 20 s");
        std::printf("%-44s %lld deltas, %lld characters\n", "streamed", static_cast<long long>(sent),
                    static_cast<long long>(display->text().size()));
    }
    return 0;
}
