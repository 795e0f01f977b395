// A start after a kill during a long answer: the store holds a chat, shown at start, whose turn
// was cut off with its partial answer in its checkpoint, and the start relaunches the turn (a
// stand-in agent that never answers keeps it running), keeping the partial answer as a timeline
// row while the answer's body shows it whole. Each case is a fresh process of the program as
// main() runs it, offscreen with the software renderer. Prints per case the main thread's longest
// stall (a 5 ms timer's longest gap) from the first frame on for 8 s, and over the whole start-up
// (where the window's own loading counts too, as in the small case), then whether the program
// answered SIGTERM and in how long.
// Cases: a partial answer of 1 KB (the baseline), 6 MB without a space or a line feed (as base64
// or minified code are), and 6 MB of words.
// Target: no stall over 50 ms after the first frame whatever the answer's size, and the window
// answers SIGTERM.
// Usage: RestartBench [seconds watched after the first frame, default 8]
#include "app/ZudevApp.h"
#include "model/database/Database.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <csignal>
#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(ZudevPlugin)

namespace {
const QString chatID = QStringLiteral("CHAT-LONG");
const QString messageID = QStringLiteral("MESSAGE-LONG");

// The main thread's longest gap between two ticks of a 5 ms timer since `reset`.
class StallMeter {
public:
    StallMeter()
    {
        m_ticks.setInterval(5);
        m_ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticks, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, double(now - m_last) / 1e6);
            m_last = now;
        });
        m_clock.start();
        m_ticks.start();
    }
    void reset()
    {
        m_longest = 0;
        m_last = m_clock.nsecsElapsed();
    }
    double longest() const { return std::max(m_longest, double(m_clock.nsecsElapsed() - m_last) / 1e6); }

private:
    QTimer m_ticks;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_longest = 0;
};

// The program as main() runs it; prints "startup <ms>" and "stall <ms>" once it has watched
// `seconds` after its first frame, then runs on until a signal ends it.
int child(int argc, char** argv, double seconds)
{
    ZudevScene::prepareProcess();
    QGuiApplication application(argc, argv);
    auto meter = std::make_unique<StallMeter>();
    ZudevScene::startupPoint = [&](const QString& point) {
        if (point != QLatin1String("shown")) return;
        auto* window = qobject_cast<QQuickWindow*>(QGuiApplication::topLevelWindows().value(0));
        if (!window) return;
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [&, window] {
                std::printf("startup %.1f\n", meter->longest());
                meter->reset();
                QTimer::singleShot(int(seconds * 1000), window, [&, window] {
                    std::printf("stall %.1f\n", meter->longest());
                    std::fflush(stdout);
                    // What the window showed, to look at: RESTART_BENCH_PICTURE names the file.
                    if (const QString picture = qEnvironmentVariable("RESTART_BENCH_PICTURE"); !picture.isEmpty())
                        window->grabWindow().save(picture);
                });
            },
            Qt::SingleShotConnection);
    };
    return ZudevScene::run();
}

// A sandbox whose store holds the cut-off turn with `answer` as its partial text, its chat
// selected, and a stand-in agent that reads its prompt and waits.
void prepare(const QString& home, const QString& answer)
{
    for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        qputenv(variable, QFile::encodeName(home + u'/' + QString::fromLatin1(variable)));
    const QString agents = home + QStringLiteral("/HOME/.local/bin");
    QDir().mkpath(agents);
    QFile agent(agents + QStringLiteral("/ravev"));
    agent.open(QIODevice::WriteOnly);
    agent.write("#!/bin/sh\necho $$ > \"$0.pid\"\ncat > /dev/null\nexec sleep 600\n");
    agent.close();
    agent.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString project = home + QStringLiteral("/HOME/project");
    QDir().mkpath(project);
    QDir().mkpath(applicationSupportDirectory());

    Database store(Database::defaultPath());
    store.save(Account{QStringLiteral("ACCOUNT"), QStringLiteral("Ravev"), Provider::ravev, home + QStringLiteral("/HOME"),
                       false});
    store.save(Host{QStringLiteral("HOST"), QStringLiteral("Local"), std::nullopt, home + QStringLiteral("/HOME")});
    ChatThread thread;
    thread.id = chatID;
    thread.title = QStringLiteral("Réponse longue");
    thread.accountID = QStringLiteral("ACCOUNT");
    thread.hostID = QStringLiteral("HOST");
    thread.workDirectory = project;
    thread.createdAt = Date{1'800'000'000.0};
    thread.updatedAt = Date{1'800'000'000.0};
    store.save(thread);
    store.save(ChatMessage{messageID, chatID, QStringLiteral("user"), QStringLiteral("Écris beaucoup."),
                           Date{1'800'000'001.0}});
    TurnCheckpoint checkpoint;
    checkpoint.messageID = messageID;
    checkpoint.threadID = chatID;
    checkpoint.startedAt = Date{1'800'000'001.0};
    checkpoint.updatedAt = Date{1'800'000'100.0};
    checkpoint.status = QStringLiteral("Écrit…");
    checkpoint.text = answer;
    store.save(checkpoint);
    UserDefaults settings(configurationDirectory() + QStringLiteral("/Zudev.conf"));
    settings.set(QStringLiteral("lastSelectedThreadID"), chatID);
    settings.sync();
}

struct Run {
    double startup = -1;
    double stall = -1;
    double quitMs = -1; // from SIGTERM to the exit; -1 when it did not end within 10 s
    int exitCode = -1;
};

Run runCase(const QString& answer, double seconds)
{
    QTemporaryDir home;
    prepare(home.path(), answer);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    if (qEnvironmentVariableIsSet("RESTART_BENCH_PICTURE"))
        environment.insert(QStringLiteral("RESTART_BENCH_PICTURE"),
                           qEnvironmentVariable("RESTART_BENCH_PICTURE") + QString::number(answer.size()) + ".png");
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("child"), QString::number(seconds)});
    Run run;
    QElapsedTimer clock;
    clock.start();
    while (run.stall < 0 && clock.elapsed() < 300'000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(1000);
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith("startup ")) run.startup = line.mid(8).toDouble();
            if (line.startsWith("stall ")) run.stall = line.mid(6).toDouble();
        }
    }
    QElapsedTimer quitting;
    quitting.start();
    ::kill(pid_t(process.processId()), SIGTERM);
    if (process.waitForFinished(10'000)) {
        run.quitMs = double(quitting.nsecsElapsed()) / 1e6;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    } else {
        process.kill();
        process.waitForFinished(10'000);
    }
    // The stand-in agent outlives the program, as agents do: it ends here, by the id it wrote.
    QFile pid(home.path() + QStringLiteral("/HOME/.local/bin/ravev.pid"));
    if (pid.open(QIODevice::ReadOnly)) {
        const qint64 agent = pid.readAll().trimmed().toLongLong();
        if (agent > 0) ::kill(pid_t(-agent), SIGKILL);
    }
    if (run.stall < 0) std::fprintf(stderr, "%s\n", process.readAllStandardError().right(2000).constData());
    return run;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == "child") return child(argc, argv, QByteArray(argv[2]).toDouble());
    QCoreApplication application(argc, argv);
    const double seconds = argc >= 2 ? QByteArray(argv[1]).toDouble() : 8;
    const struct {
        const char* name;
        QString answer;
    } cases[] = {
        {"1 KB of words", QStringLiteral("mot ").repeated(256)},
        {"6 MB without a space", QString(6 << 20, u'x')},
        {"6 MB of words", QStringLiteral("mot ").repeated(3 << 19)},
    };
    for (const auto& c : cases) {
        const Run run = runCase(c.answer, seconds);
        std::printf("%-22s longest stall after the first frame %8.1f ms (start-up's %8.1f ms)   SIGTERM: %s", c.name,
                    run.stall, run.startup, run.quitMs < 0 ? "no answer in 10 s\n" : "");
        if (run.quitMs >= 0) std::printf("exit %d after %.0f ms\n", run.exitCode, run.quitMs);
        std::fflush(stdout);
    }
    return 0;
}
