// A running turn on screen, offscreen with the software renderer, at 1440 × 900: its timeline
// grows to 2,000 events (runs of 5 to 50 actions between messages, one action in forty with a
// 100 KB detail) at the live display's 0.12 s batches. Prints:
//   - frame times from each published batch to the frame that shows it (target: none over 16 ms);
//   - the idle ticks of the running line: frames, frame times, and how many of them also changed
//     the live row's content (target: none; the tick redraws the running line only).
#include "app/ZudevApp.h"
#include "model/database/Database.h"
#include "runtime/RuntimeDisplay.h"
#include "state/AppModel.h"
#include "window/transcript/WorkingState.h"
#include "WindowBench.h"

#include <QDir>
#include <functional>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZudevPlugin)

namespace {
const QString chatID = QStringLiteral("BENCH-CHAT");
const QString hostID = QStringLiteral("BENCH-HOST");
const QString accountID = QStringLiteral("BENCH-ACCOUNT");

void seed(const QString& projectFolder)
{
    Database store;
    store.save(Account{accountID, QStringLiteral("Ravev"), Provider::ravev, projectFolder, true});
    store.save(Host{hostID, QStringLiteral("Ce Mac"), std::nullopt, projectFolder});
    ChatThread thread;
    thread.id = chatID;
    thread.title = QStringLiteral("Un long tour");
    thread.accountID = accountID;
    thread.hostID = hostID;
    thread.workDirectory = projectFolder;
    thread.createdAt = Date{1'700'000'000};
    thread.updatedAt = Date{1'700'000'000};
    store.save(thread);
    for (int i = 0; i < 20; ++i)
        store.save(ChatMessage{QStringLiteral("M%1").arg(i, 3, 10, QChar(u'0')), chatID, i % 2 ? "assistant" : "user",
                               QStringLiteral("Message %1 : on relit le module de cache et ses tests.").arg(i),
                               Date{1'700'000'000.0 + i * 60}});
}

// The next events of the turn: a message, then a run of actions, each started then completed.
QList<ActivityTimelineEvent> nextEvents(QRandomGenerator& random, int& made)
{
    static const char* symbols[] = {"terminal", "terminal", "book.closed", "pencil", "magnifyingglass"};
    QList<ActivityTimelineEvent> events;
    ActivityTimelineEvent message;
    message.id = QStringLiteral("m%1").arg(made++);
    message.kind = ActivityTimelineEvent::Kind::message;
    message.title = QStringLiteral("Je regarde la suite du module, étape %1.").arg(made);
    message.isComplete = true;
    events.append(message);
    const int run = random.bounded(5, 51);
    for (int i = 0; i < run; ++i) {
        ActivityTimelineEvent action;
        action.id = QStringLiteral("a%1").arg(made++);
        action.kind = ActivityTimelineEvent::Kind::tool;
        action.symbolName = QString::fromLatin1(symbols[random.bounded(5)]);
        action.title = QStringLiteral("Exécute : make test-%1").arg(made);
        action.detail = random.bounded(40) == 0 ? QStringLiteral("$ make\n") + QString(100'000, u'x')
                                                : QStringLiteral("$ make test-%1\nok").arg(made);
        action.isComplete = true;
        action.succeeded = true;
        events.append(action);
    }
    return events;
}
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir sandbox;
    useSandboxOffscreen(sandbox);
    QGuiApplication application(argc, argv);
    const QString project = sandbox.path() + QStringLiteral("/project");
    QDir().mkpath(project);
    QDir().mkpath(sandbox.path() + QStringLiteral("/XDG_DATA_HOME/Zudev"));
    seed(project);

    ZudevApp zudev(nullptr);
    AppModel model(nullptr, [](const ChatThread&, const Account&, const Host&, RuntimeEmit) {
        return std::make_unique<SilentRuntime>();
    }, [](const Account&, const Host&) { return std::optional<QString>(); });
    zudev.setModel(&model);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Zudev/ZudevWindow.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    window->resize(1440, 900);
    window->show();
    QTest::qWaitForWindowExposed(window);
    model.selectThread(chatID);
    QTest::qWait(500);

    model.sendMessage(QStringLiteral("Fais passer toute la suite de tests."), chatID, false);
    QElapsedTimer started;
    started.start();
    while (!model.chatState(chatID).runtime && started.elapsed() < 10000) QCoreApplication::processEvents();
    RuntimeDisplay* display = model.chatState(chatID).runtimeDisplay.get();
    if (!display) {
        std::fprintf(stderr, "the turn did not start: %s\n", qPrintable(model.errorText().value_or(QString())));
        return 1;
    }

    // Growth: events arrive continuously; the display publishes them every 0.12 s.
    Frames growth;
    bool dirty = false;
    QElapsedTimer since;
    const auto changed = QObject::connect(display, &RuntimeDisplay::changed, [&] {
        dirty = true;
        since.start();
    });
    const auto swapped = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        if (!dirty) return;
        dirty = false;
        growth.milliseconds.append(double(since.nsecsElapsed()) / 1e6);
    });
    QRandomGenerator random(2000);
    int made = 0;
    QList<ActivityTimelineEvent> pending;
    QElapsedTimer pace;
    pace.start();
    // Counted here: the display shows a batch only when it publishes it.
    qint64 sent = 0;
    while (made < 2000 || !pending.isEmpty()) {
        if (pending.isEmpty() && made < 2000) pending = nextEvents(random, made);
        // About ten events per batch: 2,000 events in some 25 s.
        const qint64 due = pace.elapsed() * 10 / 120;
        for (; sent < due && !pending.isEmpty(); ++sent) model.receive(RuntimeEvents::Timeline{pending.takeFirst()}, chatID);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    QTest::qWait(500);
    QObject::disconnect(changed);
    QObject::disconnect(swapped);
    growth.print("timeline growing to 2,000 events");
    std::printf("%-44s %lld events\n", "shown", static_cast<long long>(display->timelineEvents().size()));

    // Idle: only the running line changes, once a second.
    // The live row's state belongs to its view, an item of the transcript's delegates.
    WorkingState* working = nullptr;
    const std::function<void(QQuickItem*)> look = [&](QQuickItem* item) {
        if (working || !item) return;
        working = qobject_cast<WorkingState*>(item->property("working").value<QObject*>());
        for (QQuickItem* child : item->childItems()) look(child);
    };
    look(window->contentItem());
    int contentChanges = 0;
    int lineChanges = 0;
    Frames ticks;
    if (working) {
        QObject::connect(working, &WorkingState::contentChanged, [&] { ++contentChanges; });
        QObject::connect(working, &WorkingState::timelineChanged, [&] { ++contentChanges; });
        QObject::connect(working, &WorkingState::runningLineChanged, [&] {
            ++lineChanges;
            since.start();
            dirty = true;
        });
    }
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        if (!dirty) return;
        dirty = false;
        ticks.milliseconds.append(double(since.nsecsElapsed()) / 1e6);
    });
    QTest::qWait(5200);
    ticks.print("idle running-line ticks over 5 s");
    std::printf("%-44s %d line changes, %d content changes (target 0)\n", "what the ticks changed", lineChanges,
                contentChanges);
    if (!working) std::printf("the live row's state was not found: ticks not attributed\n");
    return 0;
}
