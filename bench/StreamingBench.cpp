// A long answer streaming into the real window, offscreen with the software renderer, at
// 1440 × 900. A watchdog timer on the main thread (every 5 ms) measures how long the thread was
// held; frames are counted by time, so the stalls between drawn frames show.
//   - stream: 20 KB/s for 60 s by default (a 1.2 MB answer: one paragraph without a line break
//     for the first half, then mixed Markdown), ended as an agent ends it (its final text, then
//     the completion, as the Claude agent's runtime ends it). Prints frames per second, p99 and max interval between frames and the
//     longest stall while streaming (targets ≥ 55 frames/s, stall ≤ 50 ms); then the end of the
//     turn: the longest stall from the completion until the stored answer is in view (target
//     ≤ 50 ms); peak memory over the turn against the idle window (target ≤ idle + 20× the
//     answer); the bytes the whole process wrote (/proc/self/io) from the question's save to the
//     answer's pages folded into the store, against the answer's UTF-8 size (target ≤ 4×), with
//     where they went;
//   - flood: deltas as fast as the loop takes them until the answer reaches 100 MB by default,
//     then Stop. Prints the stream's figures (target no stall over 100 ms), then Stop to idle
//     (target 250 ms) and the time until the stored answer's text is in view after the turn
//     ended (target 5 s);
//   - floor: a bare TextEdit appended at 20 KB/s in the same run, after the app.
// Usage: StreamingBench [stream seconds, default 60] [flood MB, default 100]
#include "app/ZudevApp.h"
#include "ClaudeChats.h"
#include "model/database/Database.h"
#include "platform/ProcessSetup.h"
#include "ProcessFigures.h"
#include "runtime/RuntimeDisplay.h"
#include "state/AppModel.h"
#include "state/chats/MessageMarkdown.h"
#include "support/PeakMemory.h"
#include "WindowBench.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sqlite3.h>

Q_IMPORT_QML_PLUGIN(ZudevPlugin)

namespace {
const QString chatID = QStringLiteral("BENCH-CHAT");

using ProcessFigures::peakResident;
using ProcessFigures::writtenBytes;

// Writes on standard error, on the monotonic clock, when each main-thread stall over 100 ms
// ended: the times to look for in a profile recorded with that clock (perf record -k 1).
class StallLog {
public:
    StallLog()
    {
        m_watchdog.setInterval(5);
        m_watchdog.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_watchdog, &QTimer::timeout, [this] {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const double seconds = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
            if (m_last > 0 && seconds - m_last > 0.1)
                std::fprintf(stderr, "stall %.0f ms ended at %.3f\n", (seconds - m_last) * 1e3, seconds);
            m_last = seconds;
        });
        m_watchdog.start();
    }

private:
    QTimer m_watchdog;
    double m_last = 0;
};

// Whether a text view under `item` shows some text.
bool hasText(QQuickItem* item)
{
    if (!item) return false;
    if (item->inherits("QQuickTextEdit") && item->property("length").toInt() > 0) return true;
    const QList<QQuickItem*> children = item->childItems();
    return std::any_of(children.begin(), children.end(), hasText);
}

// A turn fed by the bench that ends on cancel as the agents' runtimes do: a completion at once.
class CancellableRuntime final : public ChatRuntime {
public:
    explicit CancellableRuntime(RuntimeEmit emitter) : m_emit(std::move(emitter)) {}
    void send(const QList<ChatMessage>&, const QList<ChatAttachment>&, const AttachmentPaths&,
              const std::optional<QString>&) override
    {
    }
    void cancel() override { m_emit(RuntimeEvents::Completed{false, std::nullopt}); }
    void stop() override {}

private:
    RuntimeEmit m_emit;
};

// The streamed answer: a paragraph with no line break for the first half, then mixed Markdown.
QString piece(qint64 offset, qint64 total)
{
    static const QString sentence =
        QStringLiteral("Le parseur lit chaque bloc une fois et garde la suite pour la prochaine lecture. ");
    static const QString markdown = QStringLiteral(
        "\n\n## Étape\n\nUn paragraphe avec **du gras**, `du code` et [un lien](https://example.org).\n\n"
        "- premier point\n- second point\n  - sous-point\n\n> une citation\n\n```swift\nlet a = 1\nlet b = a + 1\n```\n\n");
    const QString& source = offset < total / 2 ? sentence : markdown;
    return source;
}

// Feeds `bytesPerSecond` (0: as fast as the loop takes it) for `seconds`, or until `limit`
// characters went (when positive), calling `add` with each delta and `turn` once per turn of the
// loop; returns the characters sent.
qint64 feed(double seconds, qint64 bytesPerSecond, const std::function<void(const QString&)>& add,
            const std::function<void()>& turn = {}, qint64 limit = 0)
{
    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    QString carry;
    const qint64 total = bytesPerSecond > 0 ? qint64(seconds * double(bytesPerSecond)) : 0;
    while (clock.elapsed() < qint64(seconds * 1000) && (limit <= 0 || sent < limit)) {
        qint64 due = 0;
        if (bytesPerSecond > 0) {
            due = clock.nsecsElapsed() * bytesPerSecond / 1'000'000'000 - sent;
        } else {
            // A flood: 2 ms of deltas, then the loop.
            QElapsedTimer burst;
            burst.start();
            while (burst.nsecsElapsed() < 2'000'000) {
                add(QStringLiteral("mot%1 ").arg(sent % 97) + (sent % 200 == 199 ? QStringLiteral("\n\n") : QString()));
                sent += 6;
            }
        }
        while (due > 0) {
            if (carry.isEmpty()) carry = piece(sent, total);
            const qint64 size = std::min<qint64>({due, carry.size(), 40});
            add(carry.left(size));
            carry.remove(0, size);
            sent += size;
            due -= size;
        }
        if (turn) turn();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return sent;
}
} // namespace

int main(int argc, char** argv)
{
    const double streamSeconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 60;
    const qint64 floodBytes = qint64((argc > 2 ? QByteArray(argv[2]).toDouble() : 100) * 1e6);
    // As the app's main() does.
    configureProcessAtStart();
    QTemporaryDir sandbox;
    useSandboxOffscreen(sandbox);
    QGuiApplication application(argc, argv);
    const QString project = sandbox.path() + QStringLiteral("/project");
    QDir().mkpath(project);
    QDir().mkpath(sandbox.path() + QStringLiteral("/XDG_DATA_HOME/Zudev"));
    {
        Database store;
        ClaudeChats::seed(store, project, project, {{chatID, QStringLiteral("Longue réponse")}}, Date{1'700'000'000});
    }

    // The floor: a bare text edit appended at the same rate, in its own window. It runs last:
    // the heap it leaves (a bare text edit takes hundreds of MB for the answer) would count in
    // the app's memory growth.
    const auto runFloor = [&]() -> bool {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nWindow { width: 1440; height: 900; visible: true\n"
                          "Flickable { anchors.fill: parent; contentHeight: edit.height\n"
                          "TextEdit { id: edit; objectName: 'edit'; width: parent.width; wrapMode: TextEdit.Wrap;"
                          " textFormat: TextEdit.PlainText; readOnly: true } } }",
                          QUrl());
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return false;
        }
        QTest::qWaitForWindowExposed(window.get());
        QObject* edit = window->findChild<QObject*>(QStringLiteral("edit"));
        FrameMeter meter(window.get());
        // What arrived during a turn of the loop goes in at once, as a view would take it.
        QString arrived;
        feed(
            streamSeconds, 20'000, [&](const QString& delta) { arrived += delta; },
            [&] {
                if (arrived.isEmpty()) return;
                QMetaObject::invokeMethod(edit, "insert", Q_ARG(int, edit->property("length").toInt()),
                                          Q_ARG(QString, arrived));
                arrived.clear();
            });
        meter.print("floor: bare TextEdit");
        return true;
    };

    ZudevApp zudev(nullptr);
    AppModel model(nullptr, [](const ChatThread&, const Account&, const Host&, RuntimeEmit emitter) {
        return std::make_unique<CancellableRuntime>(std::move(emitter));
    }, [](const Account&, const Host&) { return std::optional<QString>(); });
    zudev.setModel(&model);
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadMainWindow(engine);
    if (!window) return 1;
    window->resize(1440, 900);
    window->show();
    QTest::qWaitForWindowExposed(window);
    model.selectThread(chatID);
    QTest::qWait(300);

    const auto startTurn = [&]() -> RuntimeDisplay* {
        model.sendMessage(QStringLiteral("Une très longue réponse, s'il te plaît."), chatID, false);
        QElapsedTimer started;
        started.start();
        while (!model.chatState(chatID).runtime && started.elapsed() < 10000) QCoreApplication::processEvents();
        return model.chatState(chatID).runtimeDisplay.get();
    };
    // The answer's UTF-8 size, counted as it is sent: measuring it at the end would hold the
    // thread the watchdog times.
    qint64 answerBytes = 0;
    QString answer; // kept only for the stream's final text, as an agent's runtime keeps it
    bool keepAnswer = false;
    const auto receive = [&](const QString& delta) {
        answerBytes += utf8Length(delta);
        if (keepAnswer) answer += delta;
        model.receive(RuntimeEvents::Delta{delta}, chatID);
    };

    // The end of a turn, from `end` (Stop, or the agent's completion): when the main thread was
    // last held (a watchdog tick over 20 ms late) and its longest stall, when the turn ended (its
    // answer stored) and when the first frame showed the stored answer's text. Waits until all
    // happened and the thread kept time for 1 s after the last late tick, at most 60 s.
    struct TurnEnd {
        double lastHeld = 0; // ms after `end`
        double longestStall = 0;
        double ended = -1;
        double shown = -1;
    };
    const auto endTurn = [&](const std::function<void()>& end) {
        QElapsedTimer clock;
        qint64 lastLate = 0;
        qint64 lastTick = 0;
        double longest = 0;
        QTimer watchdog;
        watchdog.setInterval(5);
        watchdog.setTimerType(Qt::PreciseTimer);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (now - lastTick > 20'000'000) {
                lastLate = now;
                longest = std::max(longest, double(now - lastTick) / 1e6);
            }
            lastTick = now;
        });
        qint64 shown = -1;
        const auto frames = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
            if (shown >= 0 || model.chatState(chatID).busy || model.messages().isEmpty()) return;
            if (hasText(findItem(window->contentItem(), QStringLiteral("message:") + model.messages().last().id)))
                shown = clock.nsecsElapsed();
        });
        watchdog.start();
        clock.start();
        end();
        qint64 ended = -1;
        while ((ended < 0 || shown < 0 || clock.nsecsElapsed() - std::max(lastLate, ended) < 1'000'000'000) &&
               clock.elapsed() < 60'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (ended < 0 && !model.chatState(chatID).busy) ended = clock.nsecsElapsed();
        }
        QObject::disconnect(frames);
        const auto ms = [](qint64 ns) { return ns < 0 ? -1.0 : double(ns) / 1e6; };
        return TurnEnd{ms(lastLate), longest, ms(ended), ms(shown)};
    };
    const auto printEnd = [](const char* name, const TurnEnd& end, double shownTarget) {
        std::printf("%-26s longest stall %7.1f ms (target 50 ms), main thread last held %.1f ms after it\n", name,
                    end.longestStall, end.lastHeld);
        if (end.ended < 0) {
            std::printf("%-26s turn still running after 60 s\n", "");
            return;
        }
        if (end.shown < 0)
            std::printf("%-26s turn ended at %.1f ms; stored answer's text NOT in view within 60 s\n", "", end.ended);
        else
            std::printf("%-26s turn ended at %.1f ms; stored answer's text in view %.1f ms after it (target %.0f ms)\n",
                        "", end.ended, end.shown - end.ended, shownTarget);
    };
    // Everything the turn wrote is counted once its answer's pages are in the store file: the
    // app folds the WAL in once it holds 1,000 pages, which a later turn may be the one to cross.
    const auto foldWAL = [&] {
        Database::waitForBackgroundWrites();
        sqlite3* raw = nullptr;
        sqlite3_open(Database::defaultPath().toUtf8().constData(), &raw);
        sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    };

    // Stream at 20 KB/s, ended by the agent.
    {
        foldWAL();
        PeakMemory peak;
        const qint64 idle = peakResident();
        const qint64 writtenBefore = writtenBytes();
        RuntimeDisplay* display = startTurn();
        if (!display) return 1;
        const qint64 afterQuestion = writtenBytes();
        answerBytes = 0;
        keepAnswer = true;
        TurnEnd end;
        qint64 afterStream = 0;
        qint64 afterEnd = 0;
        {
            FrameMeter meter(window);
            const StallLog stalls;
            feed(streamSeconds, 20'000, receive);
            meter.print("app: stream at 20 KB/s");
            afterStream = writtenBytes();
            end = endTurn([&] {
                // As the Claude agent's runtime ends a turn: the result line's final candidate,
                // then, once the agent exits, the final text and the completion.
                model.receive(RuntimeEvents::FinalCandidate{answer}, chatID);
                model.receive(RuntimeEvents::FinalText{std::exchange(answer, QString())}, chatID);
                model.receive(RuntimeEvents::Completed{true, std::nullopt}, chatID);
            });
            keepAnswer = false;
            printEnd("app: stream, end of turn", end, 5000);
            afterEnd = writtenBytes();
        }
        const double size = double(std::max<qint64>(1, answerBytes));
        std::printf("%-26s %.1f MB peak over %.1f MB idle: +%.1f MB, %.1f× the %.2f MB answer (target ≤ 20×)\n",
                    "app: stream, memory", double(peakResident()) / 1e6, double(idle) / 1e6, double(peak.growth()) / 1e6,
                    double(peak.growth()) / size, size / 1e6);
        foldWAL();
        const qint64 written = writtenBytes() - writtenBefore;
        std::printf("%-26s %.2f MB written for the %.2f MB answer: %.2f× (target ≤ 4×)\n", "app: stream, disk",
                    double(written) / 1e6, size / 1e6, double(written) / size);
        std::printf("%-26s question %.2f×, streaming %.2f×, end of turn %.2f×, WAL folded %.2f×\n", "",
                    double(afterQuestion - writtenBefore) / size, double(afterStream - afterQuestion) / size,
                    double(afterEnd - afterStream) / size, double(writtenBytes() - afterEnd) / size);
    }

    // Flood, then Stop.
    {
        RuntimeDisplay* display = startTurn();
        if (!display) return 1;
        answerBytes = 0;
        const qint64 writtenBefore = writtenBytes();
        {
            FrameMeter meter(window);
            const StallLog stalls;
            feed(60, 0, receive, {}, floodBytes);
            meter.print("app: flood");
        }
        const qint64 size = answerBytes;
        std::printf("%-26s %.1f MB written for %.2f MB of answer (%.1f×)\n", "app: flood, disk", double(writtenBytes() - writtenBefore) / 1e6,
                    double(size) / 1e6, double(writtenBytes() - writtenBefore) / double(std::max<qint64>(1, size)));
        const TurnEnd end = endTurn([&] { model.stopSelected(); });
        std::printf("%-26s %7.1f ms (target 250 ms)\n", "app: flood, Stop to idle",
                    std::max(end.lastHeld, end.ended));
        printEnd("", end, 5000);
    }
    const qint64 appResident = peakResident();
    if (!runFloor()) return 1;
    std::printf("%-26s %7.1f MB (%.1f MB before the floor)\n", "peak resident memory", double(peakResident()) / 1e6,
                double(appResident) / 1e6);
    return 0;
}
