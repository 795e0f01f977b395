// The shared-chats page with 500 cached chats (about 32 MiB):
// - reading the cache (allChats, on the page's worker) against a bare QJsonDocument parse of the
//   same files: a fresh cache that decodes every file (the ratio should stay at or below 1.5), and
//   the same cache read again with its files unchanged (decoded chats kept);
// - what a refresh costs the main thread: the first list put on screen, then a list in which one
//   chat moved to the top (the usual change), each within one 16 ms frame;
// - selecting a chat of 2,000 messages: its messages ordered for the detail pane, main thread;
// - the page in a window offscreen: the list of 500 chats scrolled at a steady speed (frame times,
//   p99 at or below 16 ms), a click on a chat of 2,000 messages until they are on screen (within
//   six frames, 100 ms), then its messages scrolled (p99 at or below 16 ms).
#include "WindowBench.h"

#include "cloud/sync/CloudSyncCache.h"
#include "window/sharedchats/SharedChatsView.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// One GUI application for every benchmark of the process: the window one needs it.
void application()
{
    requireGuiApplication();
}

// The chat number fills the first eight digits in hexadecimal and the message number the last
// twelve in decimal: uuid(26, 3) gives 0000001A-0000-4000-8000-000000000003. Message 0 stands for
// the chat itself, so messages are numbered from 1 and never share its identifier.
QString uuid(int chat, int message)
{
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(chat, 8, 16, QChar(u'0'))
        .arg(message, 12, 10, QChar(u'0'))
        .toUpper();
}

// Texts of the kind a chat holds: sentences of varied length, some in several paragraphs.
QString prose(int seed, int length)
{
    static const QStringList words = {
        QStringLiteral("le"), QStringLiteral("fichier"), QStringLiteral("de"), QStringLiteral("configuration"),
        QStringLiteral("contient"), QStringLiteral("une"), QStringLiteral("erreur"), QStringLiteral("à"),
        QStringLiteral("la"), QStringLiteral("ligne"), QStringLiteral("fonction"), QStringLiteral("retourne"),
        QStringLiteral("valeur"), QStringLiteral("attendue"), QStringLiteral("après"), QStringLiteral("modification"),
        QStringLiteral("du"), QStringLiteral("module"), QStringLiteral("tests"), QStringLiteral("passent"),
        QStringLiteral("désormais"), QStringLiteral("sans"), QStringLiteral("échec"), QStringLiteral("requête")};
    QString text;
    // The last word may start at length - 1, and the longest word (13 characters) with the longest
    // separator (3) adds 16, so this reservation is enough for the overshoot too.
    text.reserve(length + 16);
    // A linear congruential generator on 32 bits, whose overflow wraps by definition for an
    // unsigned type: a seed gives the same text in every run. The low bits of such a generator
    // repeat quickly, hence the shifts before each remainder below.
    quint32 state = quint32(seed) * 2654435761u + 1;
    while (text.size() < length) {
        state = state * 1664525u + 1013904223u;
        text += words[(state >> 8) % words.size()];
        // About one word in forty closes a paragraph. The text therefore ends with a space or a
        // blank line, which a caller wanting a one-line title has to trim.
        text += (state >> 20) % 40 == 0 ? QStringLiteral(".\n\n") : QStringLiteral(" ");
    }
    return text;
}

// `textBytes` is a minimum length in QString characters; accented letters take more bytes once in
// a file. With `messages` at 0 the loop, and so its remainder by `messages`, is not reached, and
// the chat carries just its own fields.
CloudSharedChat makeChat(int index, int messages, int textBytes)
{
    CloudSharedChat chat;
    chat.id = uuid(index, 0);
    chat.title = QStringLiteral("Chat partagé numéro %1").arg(index);
    chat.provider = index % 2 ? QStringLiteral("Claude") : QStringLiteral("Ravev");
    chat.projectName = QStringLiteral("projet-%1").arg(index % 17);
    chat.hostName = QStringLiteral("portable");
    chat.updatedAt = Date{1'700'000'000.0 + index};
    // The dates are deliberately out of list order but distinct, since 7919 is prime and does not
    // divide the counts used here. With 60 messages, 7919 % 60 is 59, so messages 0, 1, 2 are
    // dated 0, 59, 58 seconds after the base: ordering them by date is real work.
    for (int m = 0; m < messages; ++m)
        chat.messages.append({uuid(index, m + 1), m % 2 ? "assistant" : "user", prose(index * 7919 + m, textBytes),
                              Date{1'700'000'000.0 + double((m * 7919) % messages)}, std::nullopt});
    return chat;
}

// The temporary folder is declared before the cache, so it is destroyed after it: the cache never
// outlives its files.
struct Fixture {
    QTemporaryDir root;
    std::unique_ptr<CloudSyncCache> cache;
    QStringList files;

    Fixture()
    {
        cache = std::make_unique<CloudSyncCache>(QStringLiteral("bench"), root.path(), qint64(256) << 20,
                                                 qint64(8) << 20);
        CloudSyncCache::Batch batch(*cache);
        // 500 chats of 60 messages of at least 1,000 characters make some 30 million characters of
        // text.
        for (int i = 0; i < 500; ++i) cache->put(makeChat(i, 60, 1000), std::nullopt, std::nullopt);
        batch.commit();
        QDirIterator it(root.path(), {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The index is not a chat; leaving it out keeps the bare parse to the chat files, and
            // the decoding loop of the benchmark relies on that.
            if (!path.endsWith(QStringLiteral("/index.json"))) files.append(path);
        }
    }
    static Fixture& shared()
    {
        // Built at the first call and kept until the process ends, so the benchmarks that need it
        // pay for writing the files once, outside their timed spans.
        static Fixture fixture;
        return fixture;
    }
};

// Per round: a fresh cache on the same folder (as after a start) decodes every file; the same
// cache read again finds its files unchanged and decodes none; then the bare parse.
void CacheReadAgainstBareParse(benchmark::State& state)
{
    application();
    Fixture& fixture = Fixture::shared();
    qint64 bytes = 0;
    for (const QString& path : fixture.files) bytes += QFileInfo(path).size();
    QList<double> cold, again, bare, tree;
    for (auto _ : state) {
        // Same name, folder and sizes as the fixture's cache, so this one finds the files already
        // written. It is built before the timer starts: opening it is not part of the cold figure.
        CloudSyncCache fresh(QStringLiteral("bench"), fixture.root.path(), qint64(256) << 20, qint64(8) << 20);
        QElapsedTimer timer;
        timer.start();
        QList<CloudSharedChat> chats = fresh.allChats();
        cold.append(timer.nsecsElapsed() / 1e6);
        benchmark::DoNotOptimize(chats.size());
        timer.restart();
        chats = fresh.allChats();
        again.append(timer.nsecsElapsed() / 1e6);
        benchmark::DoNotOptimize(chats.size());
        // Emptied before the timer restarts, so that releasing this list is not charged to the
        // bare parse.
        chats.clear();
        timer.restart();
        qsizetype parsed = 0;
        for (const QString& path : fixture.files) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            // Reading from disk is timed along with parsing. Counting the objects gives the parse
            // a result that is used, so it cannot be dropped as dead code.
            parsed += QJsonDocument::fromJson(file.readAll()).isObject() ? 1 : 0;
        }
        bare.append(timer.nsecsElapsed() / 1e6);
        benchmark::DoNotOptimize(parsed);
        timer.restart();
        for (const QString& path : fixture.files) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            // The result is dereferenced directly: every path in the list must hold a complete
            // chat.
            chats.append(*CloudSharedChat::fromJSON(QJsonDocument::fromJson(file.readAll()).object()));
        }
        tree.append(timer.nsecsElapsed() / 1e6);
        chats.clear();
    }
    // Takes its list by value and sorts that copy. For the seven rounds it returns index 3, the
    // fourth smallest; an empty list gives 0.
    const auto median = [](QList<double> values) {
        std::sort(values.begin(), values.end());
        return values.isEmpty() ? 0.0 : values[values.size() / 2];
    };
    const double coldMs = median(cold), againMs = median(again), bareMs = median(bare);
    std::printf("cache of %lld chats, %.1f MiB (medians of %lld rounds)\n",
                static_cast<long long>(fixture.files.size()), double(bytes) / (1 << 20),
                static_cast<long long>(bare.size()));
    // Ratios are relative to the bare parse: 300 ms against 200 ms prints 1.50. The limits appear
    // only in labels and counter names; exceeding one does not fail the run.
    const auto line = [&](const char* label, double ms) {
        std::printf("  %-50s %7.1f ms  ratio %.2f\n", label, ms, ms / bareMs);
    };
    line("bare QJsonDocument parse of the files", bareMs);
    line("same parse, then CloudSharedChat::fromJSON", median(tree));
    line("allChats, fresh cache, every file decoded (max 1.5)", coldMs);
    line("allChats again, files unchanged, none decoded", againMs);
    state.counters["chats"] = double(fixture.files.size());
    state.counters["MiB"] = double(bytes) / (1 << 20);
    state.counters["bare_ms"] = bareMs;
    state.counters["cold_ms"] = coldMs;
    state.counters["cold_ratio_max_1_5"] = coldMs / bareMs;
    state.counters["again_ms"] = againMs;
    state.counters["again_ratio"] = againMs / bareMs;
}
// A fixed, odd number of rounds gives the medians a true middle value.
BENCHMARK(CacheReadAgainstBareParse)->Unit(benchmark::kMillisecond)->Iterations(7);

void RefreshAppliedOnTheMainThread(benchmark::State& state)
{
    application();
    const QList<CloudSharedChat> chats = Fixture::shared().cache->allChats();
    QList<CloudSharedChat> moved = chats;
    // The chat at index 250 goes to the top and the 250 before it each slip down one place; the
    // fixture must hold more than 250 chats.
    moved.move(250, 0);
    double firstMs = 0, movedMs = 0;
    int rounds = 0;
    for (auto _ : state) {
        // A new page each round, so that the first setState fills an empty list and the second one
        // changes a list already shown.
        SharedChatsViewState page;
        QElapsedTimer timer;
        timer.start();
        page.setState(false, true, QStringLiteral("U"), chats);
        firstMs += timer.nsecsElapsed() / 1e6;
        timer.restart();
        page.setState(false, true, QStringLiteral("U"), moved);
        movedMs += timer.nsecsElapsed() / 1e6;
        ++rounds;
    }
    // These are means over the rounds. The benchmark's own time also covers building and
    // destroying the page, which the two counters leave out.
    state.counters["first_ms"] = firstMs / rounds;
    state.counters["one_moved_ms"] = movedMs / rounds;
}
BENCHMARK(RefreshAppliedOnTheMainThread)->Unit(benchmark::kMillisecond)->Iterations(10);

void SelectALongChat(benchmark::State& state)
{
    application();
    const QList<CloudSharedChat> chats = {makeChat(1, 2000, 400), makeChat(2, 10, 100)};
    SharedChatsViewState page;
    page.setState(false, true, QStringLiteral("U"), chats);
    double ms = 0;
    int rounds = 0;
    for (auto _ : state) {
        // Going back to the short chat, untimed, makes the next selection a real change in every
        // round.
        page.select(chats[1].id);
        QElapsedTimer timer;
        timer.start();
        page.select(chats[0].id);
        ms += timer.nsecsElapsed() / 1e6;
        ++rounds;
    }
    state.counters["messages"] = double(page.messageList()->rowCount());
    state.counters["select_ms"] = ms / rounds;
}
BENCHMARK(SelectALongChat)->Unit(benchmark::kMillisecond)->Iterations(20);

// Takes the chat's own fields from makeChat, then adds messages in date order with uneven lengths,
// so that rows differ in height. The title asks for 20 to 89 characters: for index 2, 20 + 74 % 70
// = 24.
CloudSharedChat talk(int index, int messages)
{
    CloudSharedChat chat = makeChat(index, 0, 0);
    chat.title = prose(index, 20 + (index * 37) % 70).trimmed();
    static const int lengths[] = {60, 240, 900, 120, 1800, 400};
    for (int m = 0; m < messages; ++m)
        chat.messages.append({uuid(index, m + 1), m % 2 ? "assistant" : "user",
                              prose(index * 7919 + m, lengths[m % 6]), Date{1'700'000'000.0 + m}, std::nullopt});
    return chat;
}

// Keeps the event loop turning for at least this long, so that timers, bindings and frames
// progress while the benchmark waits.
void pump(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Scrolls `view` by `step` pixels a frame, each frame timed to its swap, for at most `count`
// frames or to the end.
Frames scroll(QQuickWindow* window, QQuickItem* view, double step, int count)
{
    Frames frames;
    // A view already at its end yields no frames, and p99 then reports 0.
    for (int i = 0; i < count && !view->property("atYEnd").toBool(); ++i) {
        // The position is read back for each frame rather than summed here, so any adjustment the
        // view makes to it is kept.
        const double y = view->property("contentY").toDouble() + step;
        frames.milliseconds.append(frame(window, [&] { view->setProperty("contentY", y); }));
    }
    return frames;
}

double p99(const Frames& frames)
{
    QList<double> sorted = frames.milliseconds;
    std::sort(sorted.begin(), sorted.end());
    // The index is rounded down: for 600 frames, 0.99 × 599 = 593.01 gives index 593, with six
    // slower frames above it.
    return sorted.isEmpty() ? 0 : sorted[qsizetype(0.99 * double(sorted.size() - 1))];
}

// Walks the visual children breadth first. A list view creates items just for the rows near its
// visible part, so a chat scrolled far away gives null even though it is in the list.
QQuickItem* rowOf(QQuickItem* list, const QString& chatID)
{
    QList<QQuickItem*> pending{list};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (item->objectName() == QLatin1String("sharedChatRow") && item->property("chatID").toString() == chatID)
            return item;
        pending.append(item->childItems());
    }
    return nullptr;
}

void PageInAWindow(benchmark::State& state)
{
    application();
    QList<CloudSharedChat> chats;
    // Only chat 1 is long; the others have 12 messages, which keeps the list scroll about rows
    // rather than message data.
    for (int i = 0; i < 500; ++i) chats.append(talk(i, i == 1 ? 2000 : 12));
    const QString longChat = chats[1].id;
    for (auto _ : state) {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Zudev\nWindow { width: 1100; height: 760; visible: true\n"
                          "  property alias page: view\n  SharedChatsView { id: view; anchors.fill: parent } }\n",
                          QUrl(QStringLiteral("qrc:/bench/SharedChatsPage.qml")));
        // Declared after the engine, so the window is destroyed first. If the QML fails to load,
        // create() returns null and the cast below leads to the skip with the component's errors.
        std::unique_ptr<QObject> root(component.create());
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        if (!window) return state.SkipWithError(qPrintable(component.errorString()));
        auto* page = qobject_cast<SharedChatsViewState*>(
            root->property("page").value<QObject*>()->property("pageState").value<QObject*>());
        // No account in the sandbox: the page's own first refresh ends signed out; then it is fed.
        page->setShown(false);
        // Waits at most 5 seconds for that refresh to end, so that its result does not land on top
        // of the chats supplied next.
        QElapsedTimer waited;
        waited.start();
        while (page->loading() && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        page->setState(false, true, QStringLiteral("U"), chats);
        // A short chat is selected first, so the later click on the long one has to replace the
        // messages shown.
        page->select(chats[0].id);
        pump(300);

        auto* list = findItem(window->contentItem(), QStringLiteral("sharedChatsList"));
        auto* messages = findItem(window->contentItem(), QStringLiteral("sharedChatMessages"));
        if (!list || !messages) return state.SkipWithError("list or messages not found");
        const Frames listFrames = scroll(window, list, 60, 100000);
        listFrames.print("scroll 500 chats, 60 px/frame (p99 max 16)");
        std::printf("  list height %.0f px\n", list->property("contentHeight").toDouble());

        // Back to the top, then a click on the long chat's row.
        list->setProperty("contentY", list->property("originY").toDouble() - 10);
        pump(100);
        QQuickItem* row = rowOf(list, longChat);
        if (!row) return state.SkipWithError("row of the long chat not found");
        const QPoint at = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
        // Looks for a visible item with the exact text of the long chat's first message. The chat
        // selected before was generated from another seed, so its leftover rows do not match.
        const auto firstShown = [&] {
            QList<QQuickItem*> pending{messages};
            while (!pending.isEmpty()) {
                QQuickItem* item = pending.takeFirst();
                if (item->objectName() == QLatin1String("sharedMessageText") && item->isVisible()
                    && item->property("text").toString() == chats[1].messages[0].text)
                    return messages->isVisible();
                pending.append(item->childItems());
            }
            return false;
        };
        int swapped = 0;
        double shownMs = -1;
        int shownFrames = -1;
        QElapsedTimer clock;
        // The handler captures locals by reference, so it is disconnected below before they go out
        // of scope. Once shownMs is set, the search stops and the first matching frame stays
        // recorded.
        const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
            ++swapped;
            if (shownMs < 0 && firstShown()) {
                shownMs = double(clock.nsecsElapsed()) / 1e6;
                shownFrames = swapped;
            }
        });
        // Started before the click, so the total includes handling it; clickMs is the part spent
        // until mouseClick returns.
        clock.start();
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        const double clickMs = double(clock.nsecsElapsed()) / 1e6;
        // After 3 seconds without a match, both results stay at -1 and are reported so. Requesting
        // an update each turn keeps frames coming, since the search runs on a swap.
        while (shownMs < 0 && clock.elapsed() < 3000) {
            window->requestUpdate();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        QObject::disconnect(connection);
        std::printf("%-44s %6.1f ms, frame %d (max 6 frames, 100 ms); click handled in %.1f ms\n",
                    "click -> 2,000 messages on screen", shownMs, shownFrames, clickMs);

        // At most 600 frames of 60 pixels, that is 36,000 pixels, or less if the end comes first.
        const Frames messageFrames = scroll(window, messages, 60, 600);
        messageFrames.print("scroll 2,000 messages, 60 px/frame (p99 max 16)");
        state.counters["list_p99_ms_max_16"] = p99(listFrames);
        state.counters["shown_ms_max_100"] = shownMs;
        state.counters["shown_frames_max_6"] = shownFrames;
        state.counters["messages_p99_ms_max_16"] = p99(messageFrames);
    }
}
// One pass is enough, as the percentiles come from the many frames within it; the counters are
// assigned, not accumulated, so a further pass would overwrite them.
BENCHMARK(PageInAWindow)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
