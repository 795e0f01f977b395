// A long answer streaming into the real window, offscreen with the software renderer, at
// 1440 × 900. A watchdog timer on the main thread (every 5 ms) measures how long the thread was
// held; frames are counted by time, so the stalls between drawn frames show. Prints, for each
// phase: frames drawn per second, p99 and max interval between frames, the longest stall, and
// bytes the process wrote to disk against the answer's size; then Stop to idle and peak RSS.
//   - stream: 20 KB/s (one paragraph without a line break for the first half, then mixed
//     Markdown); targets ≥ 55 frames/s, longest stall ≤ 50 ms;
//   - flood: deltas as fast as the loop takes them; target no stall over 100 ms, Stop to idle
//     ≤ 250 ms;
//   - floor: a bare TextEdit appended at 20 KB/s in the same run.
// Usage: StreamingBench [stream seconds, default 30] [flood seconds, default 10]
#include "app/ZudevApp.h"
#include "model/Database.h"
#include "runtime/RuntimeDisplay.h"
#include "state/AppModel.h"
#include "state/MessageMarkdown.h"
#include "ProcessFigures.h"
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

// Feeds `bytesPerSecond` (0: as fast as the loop takes it) for `seconds`, calling `add` with
// each delta and `turn` once per turn of the loop; returns the characters sent.
qint64 feed(double seconds, qint64 bytesPerSecond, const std::function<void(const QString&)>& add,
            const std::function<void()>& turn = {})
{
    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    QString carry;
    const qint64 total = bytesPerSecond > 0 ? qint64(seconds * double(bytesPerSecond)) : 0;
    while (clock.elapsed() < qint64(seconds * 1000)) {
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
    const double streamSeconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 30;
    const double floodSeconds = argc > 2 ? QByteArray(argv[2]).toDouble() : 10;
    QTemporaryDir sandbox;
    useSandboxOffscreen(sandbox);
    QGuiApplication application(argc, argv);
    const QString project = sandbox.path() + QStringLiteral("/project");
    QDir().mkpath(project);
    QDir().mkpath(sandbox.path() + QStringLiteral("/XDG_DATA_HOME/Zudev"));
    {
        Database store;
        store.save(Account{QStringLiteral("A"), QStringLiteral("Ravev"), Provider::ravev, project, true});
        store.save(Host{QStringLiteral("H"), QStringLiteral("Ce Mac"), std::nullopt, project});
        ChatThread thread;
        thread.id = chatID;
        thread.title = QStringLiteral("Longue réponse");
        thread.accountID = QStringLiteral("A");
        thread.hostID = QStringLiteral("H");
        thread.workDirectory = project;
        thread.createdAt = Date{1'700'000'000};
        thread.updatedAt = Date{1'700'000'000};
        store.save(thread);
    }

    // The floor: a bare text edit appended at the same rate, in its own window.
    {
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
            return 1;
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
    }
    const qint64 floorResident = peakResident();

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
    const auto receive = [&](const QString& delta) {
        answerBytes += utf8Length(delta);
        model.receive(RuntimeEvents::Delta{delta}, chatID);
    };

    // Stop to idle: from the click until the main thread last came back from a stall (a watchdog
    // tick over 20 ms late), once it has ticked on time for 1 s. The watchdog's clock starts
    // before Stop, so the work Stop does at once counts too.
    const auto stopToIdle = [&](const char* name) {
        QElapsedTimer stop;
        qint64 lastLate = 0;
        qint64 lastTick = 0;
        double longest = 0;
        QTimer watchdog;
        watchdog.setInterval(5);
        watchdog.setTimerType(Qt::PreciseTimer);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            const qint64 now = stop.nsecsElapsed();
            if (now - lastTick > 20'000'000) {
                lastLate = now;
                longest = std::max(longest, double(now - lastTick) / 1e6);
            }
            lastTick = now;
        });
        // The first frame after the turn ended that shows the stored answer's text.
        qint64 shown = -1;
        const auto frames = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
            if (shown >= 0 || model.chatState(chatID).busy || model.messages().isEmpty()) return;
            if (hasText(findItem(window->contentItem(), QStringLiteral("message:") + model.messages().last().id)))
                shown = stop.nsecsElapsed();
        });
        watchdog.start();
        stop.start();
        model.stopSelected();
        // Idle once the turn has ended (its answer stored and shown) and the thread kept time
        // for 1 s after the last late tick.
        qint64 ended = -1;
        while ((ended < 0 || shown < 0 || stop.nsecsElapsed() - std::max(lastLate, ended) < 1'000'000'000) &&
               stop.elapsed() < 60'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (ended < 0 && !model.chatState(chatID).busy) ended = stop.nsecsElapsed();
        }
        std::printf("%-26s %7.1f ms (target 250 ms), longest stall %.1f ms, turn %s\n", name,
                    double(std::max(lastLate, ended)) / 1e6, longest,
                    ended < 0 ? "still running" : qPrintable(QStringLiteral("ended at %1 ms").arg(double(ended) / 1e6, 0, 'f', 1)));
        // The turn ends once its answer is stored, on the store's thread; the window answers
        // meanwhile. The main thread's own figure: when it was last held over 20 ms.
        std::printf("%-26s %7.1f ms after Stop\n", "  main thread last held", double(lastLate) / 1e6);
        std::printf("%-26s %7.1f ms after Stop\n", "  stored answer's text in view", double(shown) / 1e6);
        QObject::disconnect(frames);
    };

    // Stream at 20 KB/s.
    {
        RuntimeDisplay* display = startTurn();
        if (!display) return 1;
        answerBytes = 0;
        const qint64 writtenBefore = writtenBytes();
        FrameMeter meter(window);
        const StallLog stalls;
        feed(streamSeconds, 20'000, receive);
        meter.print("app: stream at 20 KB/s");
        const qint64 size = answerBytes;
        std::printf("%-26s %.1f MB written for %.2f MB of answer (%.1f×)\n", "app: stream, disk", double(writtenBytes() - writtenBefore) / 1e6,
                    double(size) / 1e6, double(writtenBytes() - writtenBefore) / double(std::max<qint64>(1, size)));
        stopToIdle("app: stream, Stop to idle");
    }

    // Flood, then Stop.
    {
        RuntimeDisplay* display = startTurn();
        if (!display) return 1;
        answerBytes = 0;
        const qint64 writtenBefore = writtenBytes();
        FrameMeter meter(window);
        const StallLog stalls;
        feed(floodSeconds, 0, receive);
        meter.print("app: flood");
        const qint64 size = answerBytes;
        std::printf("%-26s %.1f MB written for %.2f MB of answer (%.1f×)\n", "app: flood, disk", double(writtenBytes() - writtenBefore) / 1e6,
                    double(size) / 1e6, double(writtenBytes() - writtenBefore) / double(std::max<qint64>(1, size)));
        stopToIdle("app: flood, Stop to idle");
    }
    std::printf("%-26s %7.1f MB (%.1f MB after the floor)\n", "peak resident memory", double(peakResident()) / 1e6,
                double(floorResident) / 1e6);
    return 0;
}
