// The change rail's sources and captures: the main thread's share of a sources update (the
// loaded page) beside the whole chat's background read of a 20,000-message chat with 1,000
// attachments, and a capture pass over a folder of 2,000 files, which runs off the main thread
// (the main thread only compares three paths and a date).
#include "code/pane/ChangeRail.h"
#include "model/database/Database.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {
QString messageText(int i, bool user)
{
    if (!user) return QStringLiteral("Réponse %1 : ").arg(i) + QString(600, u'x');
    return QStringLiteral("Voir https://github.com/acme/site/pull/%1 et https://example.org/doc/%2, merci.")
        .arg(i)
        .arg(i % 300);
}

// A store with one chat of 20,000 messages (half the user's) and 1,000 attachments.
const QString& bigChatStore()
{
    static const QString path = [] {
        static QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("zudev.sqlite"));
        { Database schema(file); }
        sqlite3* db = nullptr;
        sqlite3_open(file.toUtf8().constData(), &db);
        sqlite3_exec(db,
                     "PRAGMA synchronous=OFF; BEGIN;"
                     "INSERT INTO accounts VALUES ('ACCOUNT','Ravev','Ravev','/profiles/ravev',1);"
                     "INSERT INTO hosts VALUES ('HOST','Ce Mac',NULL,'/home/me');"
                     "INSERT INTO threads (id,title,account_id,host_id,work_directory,created_at,updated_at) "
                     "VALUES ('T','Chat','ACCOUNT','HOST','/home/me/p',0,0);",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* message = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO messages (id,thread_id,role,text,created_at) VALUES (?,'T',?,?,?)", -1,
                           &message, nullptr);
        sqlite3_stmt* attachment = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO attachments (id,message_id,thread_id,name,local_path,mime_type,byte_count) "
                           "VALUES (?,?,'T',?,?,'image/png',10)",
                           -1, &attachment, nullptr);
        for (int i = 0; i < 20000; ++i) {
            const QByteArray id = QStringLiteral("M%1").arg(i, 5, 10, QLatin1Char('0')).toUtf8();
            const QByteArray text = messageText(i, i % 2 == 0).toUtf8();
            sqlite3_bind_text(message, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(message, 2, i % 2 == 0 ? "user" : "assistant", -1, SQLITE_STATIC);
            sqlite3_bind_text(message, 3, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(message, 4, 1'700'000'000.0 + i);
            sqlite3_step(message);
            sqlite3_reset(message);
            if (i % 20 == 0) {
                const QByteArray aid = "A" + id, path = "/files/" + id + ".png";
                sqlite3_bind_text(attachment, 1, aid.constData(), int(aid.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(attachment, 2, id.constData(), int(id.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(attachment, 3, aid.constData(), int(aid.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(attachment, 4, path.constData(), int(path.size()), SQLITE_TRANSIENT);
                sqlite3_step(attachment);
                sqlite3_reset(attachment);
            }
        }
        sqlite3_finalize(message);
        sqlite3_finalize(attachment);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return file;
    }();
    return path;
}

// The main thread's work on a sources update: the loaded page (80 messages).
void BM_LoadedPageSources(benchmark::State& state)
{
    QList<ChatMessage> page;
    QHash<QString, QList<ChatAttachment>> attachments;
    for (int i = 0; i < 80; ++i) {
        const QString id = QStringLiteral("M%1").arg(i);
        page.append({id, QStringLiteral("T"), i % 2 == 0 ? QStringLiteral("user") : QStringLiteral("assistant"),
                     messageText(i, i % 2 == 0), Date{}});
        if (i % 20 == 0)
            attachments[id] = {{QStringLiteral("A") + id, id, QStringLiteral("T"), id, QStringLiteral("/f/") + id,
                                QStringLiteral("image/png"), 1}};
    }
    for (auto _ : state) benchmark::DoNotOptimize(ChangeRail::collectSources(page, attachments, QStringLiteral("T")));
}
BENCHMARK(BM_LoadedPageSources)->Unit(benchmark::kMillisecond);

// The background read of the whole chat.
void BM_WholeChatSources(benchmark::State& state)
{
    const QString& path = bigChatStore();
    qsizetype count = 0;
    for (auto _ : state) {
        const auto sources = ChangeRail::loadChatSources(path, QStringLiteral("T"));
        if (!sources) state.SkipWithError("read failed");
        count = sources ? sources->size() : 0;
        benchmark::DoNotOptimize(sources);
    }
    // 1,000 files, 10,000 pull requests and 300 other links.
    state.counters["sources"] = double(count);
}
BENCHMARK(BM_WholeChatSources)->Unit(benchmark::kMillisecond);

const QString& bigCaptureFolder()
{
    static const QString path = [] {
        static QTemporaryDir folder;
        for (int i = 0; i < 2000; ++i) {
            QFile file(folder.filePath(QStringLiteral("capture-%1-ab%2.png").arg(1'700'000'000'000LL + i).arg(i)));
            file.open(QIODevice::WriteOnly);
        }
        QImage capture(2560, 1600, QImage::Format_RGB32);
        capture.fill(Qt::gray);
        capture.save(folder.filePath(QStringLiteral("latest.png")));
        return folder.path();
    }();
    return path;
}

// A pass off the main thread with an unchanged "latest.png" (listing and dates only) and with a
// rewritten one (decoded).
void BM_CapturePassRead(benchmark::State& state)
{
    const QString& folder = bigCaptureFolder();
    const bool changed = state.range(0) != 0;
    const std::optional<qint64> known =
        changed ? std::nullopt : CaptureWatcher::regularFileDate(folder + QStringLiteral("/latest.png"));
    for (auto _ : state) benchmark::DoNotOptimize(CaptureWatcher::readPass(folder, known));
}
BENCHMARK(BM_CapturePassRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
