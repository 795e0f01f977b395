// The bytes the built application writes for one long answer, measured on the application itself:
// the Zudev executable runs offscreen in a sandbox with a Claude chat whose goal falls due a few
// seconds after the start, so the app starts the turn by itself and the stand-in agent of
// tests/fixtures/agents streams the answer (1.2 MB at 20 KB/s by default) as the real agent does:
// deltas, then the message's whole block and the result. Counted from the agent's start until
// the answer is stored and the process has written nothing for 3 s: the process's write_bytes
// (/proc/PID/io), plus folding what it left in the store's WAL into the file (done here, as the
// app would at its next fold). Prints them against the answer's UTF-8 size (target ≤ 4×);
// StreamingBench's "app: stream, disk" line is the same figure for the in-process turn.
// Usage: AppTurnWritesBench [answer MB, default 1.2] [KB/s, default 20]
#include "ClaudeChats.h"
#include "model/database/Database.h"
#include "platform/Identifiers.h"
#include "ProcessFigures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <sqlite3.h>

namespace {
const QString chatID = QStringLiteral("BENCH-CHAT");

QByteArray line(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray streamEvent(const QJsonObject& event)
{
    return line({{"type", "stream_event"}, {"event", event}});
}

// The agent's lines for one text block of `bytes` at `rate` bytes/s, in pieces every 50 ms.
QByteArray scenario(qint64 bytes, qint64 rate, QString* answer)
{
    static const QString sentence =
        QStringLiteral("Le parseur lit chaque bloc une fois et garde la suite pour la prochaine lecture. ");
    static const QString markdown = QStringLiteral(
        "\n\n## Étape\n\nUn paragraphe avec **du gras**, `du code` et [un lien](https://example.org).\n\n"
        "- premier point\n- second point\n\n> une citation\n\n```swift\nlet a = 1\n```\n\n");
    const qint64 piece = std::max<qint64>(1, rate / 20);
    QByteArray lines = line({{"type", "system"}, {"subtype", "init"}, {"session_id", "S-1"}});
    lines += streamEvent({{"type", "message_start"},
                          {"message", QJsonObject{{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}}}});
    lines += streamEvent({{"type", "content_block_start"}, {"index", 0},
                          {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}});
    QString carry;
    while (answer->size() < bytes) {
        QString part;
        while (part.size() < piece) {
            if (carry.isEmpty()) carry = answer->size() < bytes / 2 ? sentence : markdown;
            const qsizetype take = std::min<qsizetype>(carry.size(), piece - part.size());
            part += carry.left(take);
            carry.remove(0, take);
        }
        *answer += part;
        lines += streamEvent({{"type", "content_block_delta"}, {"index", 0},
                              {"delta", QJsonObject{{"type", "text_delta"}, {"text", part}}}});
        lines += line({{"fake", "sleep"}, {"seconds", 0.05}});
    }
    lines += streamEvent({{"type", "content_block_stop"}, {"index", 0}});
    const QJsonObject block{{"type", "text"}, {"text", *answer}};
    lines += line({{"type", "assistant"},
                   {"message", QJsonObject{{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"},
                                           {"content", QJsonArray{block}}}}});
    lines += streamEvent({{"type", "message_delta"}, {"delta", QJsonObject{{"stop_reason", "end_turn"}}}});
    lines += streamEvent({{"type", "message_stop"}});
    lines += line({{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", *answer},
                   {"session_id", "S-1"}});
    return lines;
}

qint64 writtenBy(qint64 pid)
{
    const QByteArray file = "/proc/" + QByteArray::number(pid) + "/io";
    return ProcessFigures::procField(file.constData(), "write_bytes:");
}

qint64 storedMessages(const QString& path)
{
    sqlite3* raw = nullptr;
    qint64 count = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM messages WHERE thread_id='BENCH-CHAT'", -1, &statement,
                               nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(raw);
    return count;
}

void foldWAL(const QString& path)
{
    sqlite3* raw = nullptr;
    sqlite3_open(path.toUtf8().constData(), &raw);
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
}
} // namespace

int main(int argc, char** argv)
{
    const double megabytes = argc > 1 ? QByteArray(argv[1]).toDouble() : 1.2;
    const qint64 rate = qint64((argc > 2 ? QByteArray(argv[2]).toDouble() : 20) * 1000);
    QCoreApplication application(argc, argv);
    QTemporaryDir sandbox;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        const QString folder = sandbox.path() + u'/' + QString::fromLatin1(variable);
        QDir().mkpath(folder);
        qputenv(variable, QFile::encodeName(folder));
        environment.insert(QString::fromLatin1(variable), folder);
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    const QString home = sandbox.path() + QStringLiteral("/HOME");
    const QString project = sandbox.path() + QStringLiteral("/project");
    QDir().mkpath(project);

    // The stand-in agent, on the executable search path the app looks in.
    QString answer;
    const QString agent = ClaudeChats::installAgent(home, scenario(qint64(megabytes * 1e6), rate, &answer));
    if (agent.isEmpty()) return 1;
    const double answerBytes = double(answer.toUtf8().size());

    const QString store = Database::defaultPath();
    const Date now = Date::now();
    {
        Database database;
        ClaudeChats::seed(database, home, project, {{chatID, QStringLiteral("Longue réponse")}}, now);
        ThreadGoal goal;
        goal.id = newIdentifier();
        goal.threadID = chatID;
        goal.text = QStringLiteral("Écrire une longue réponse");
        goal.createdAt = now;
        goal.updatedAt = now;
        goal.activeSince = now;
        goal.nextRunAt = now.addingSeconds(4);
        database.save(goal);
    }
    foldWAL(store);

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(ZUDEV_BINARY_DIR "/Zudev"), {});
    if (!app.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", ZUDEV_BINARY_DIR "/Zudev");
        return 1;
    }
    const qint64 pid = app.processId();
    const auto wait = [&](const std::function<bool()>& done, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms && app.state() == QProcess::Running) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(20);
        }
        return done();
    };
    if (!wait([&] { return QFileInfo::exists(agent + QStringLiteral(".record")); }, 30'000)) {
        std::fprintf(stderr, "the app started no turn\n");
        return 1;
    }
    const qint64 atStart = writtenBy(pid);
    const double streamSeconds = answerBytes / double(rate);
    if (!wait([&] { return storedMessages(store) >= 2; }, int(streamSeconds * 1000) + 120'000)) {
        std::fprintf(stderr, "the answer was not stored\n");
        return 1;
    }
    // Quiet: nothing written for 3 s.
    qint64 last = writtenBy(pid);
    QElapsedTimer quiet;
    quiet.start();
    wait([&] {
        const qint64 now = writtenBy(pid);
        if (now != last) {
            last = now;
            quiet.restart();
        }
        return quiet.elapsed() >= 3000;
    }, 60'000);
    const qint64 byApp = last - atStart;
    const qint64 beforeFold = ProcessFigures::writtenBytes();
    foldWAL(store);
    const qint64 byFold = ProcessFigures::writtenBytes() - beforeFold;
    app.terminate();
    if (!app.waitForFinished(20'000)) app.kill();

    const double total = double(byApp + byFold);
    std::printf("%-26s %.2f MB written for the %.2f MB answer: %.2f× (target ≤ 4×)\n", "app: turn, disk",
                total / 1e6, answerBytes / 1e6, total / answerBytes);
    std::printf("%-26s the app %.2f×, its WAL folded %.2f×\n", "", double(byApp) / answerBytes,
                double(byFold) / answerBytes);
    return 0;
}
