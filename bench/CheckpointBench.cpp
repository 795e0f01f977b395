// A running turn's checkpoints, from the live display to the store, on a clock that moves only
// when told: deltas of 40 characters at a given rate, the display's 0.12 s batches, a save every
// 0.45 s, then the finish (the answer stored as a message, the checkpoint dropped) and the WAL
// folded into the file. For answers of 100 KB, 2 MB and 50 MiB, prints per turn:
//   - bytes written (/proc/self/io write_bytes) against the answer's size (target: at most 4×),
//     from the question's save to the WAL folded after the finish, and that without the question
//     (a fixed cost of a few pages, which weighs on short answers only);
//   - the longest and the total time of the checkpoint saves (target: a few ms at most, whatever
//     the size), and the time of the finish's write on the store's writing thread, with the main
//     thread's share of it in brackets;
//   - the time a restart takes to read the checkpoint back whole.
// Two ways of saving side by side: "growing" saves what arrived since the previous save, the
// display vouching for the rest; "whole" hands the store the whole text, compared with the last
// one written. Usage: CheckpointBench [sizes in MB, comma separated]
#include "model/database/Database.h"
#include "runtime/RuntimeDisplay.h"
#include "support/ManualClock.h"
#include "support/ManualClock.cpp" // the benches link no test support
#include "ProcessFigures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>

namespace {
using ProcessFigures::peakResident;
using ProcessFigures::writtenBytes;

constexpr double saveInterval = 0.45;
constexpr qsizetype deltaSize = 40;

struct Figures {
    qint64 written = 0;
    qint64 byQuestion = 0; // of `written`: the question's save, the checkpoint saves, the finish
    qint64 bySaves = 0;
    qint64 byFinish = 0;
    double longestSave = 0; // ms
    double savesTotal = 0;  // ms
    int saves = 0;
    int slowSaves = 0; // over 10 ms
    double finish = 0;   // ms, on the writing thread
    double handOver = 0; // ms, of the main thread
    double readBack = 0; // ms, the checkpoint read whole as a restart reads it
};

void foldWAL(const QString& path)
{
    sqlite3* raw = nullptr;
    sqlite3_open(path.toUtf8().constData(), &raw);
    sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
}

// One turn of `size` bytes (ASCII, one line) arriving at `rate` bytes a second of the clock.
Figures turn(Database& store, ManualClock& clock, const QString& path, qint64 size, qint64 rate, bool growing,
             int number)
{
    ChatMessage question;
    question.id = QStringLiteral("Q%1").arg(number);
    question.threadID = QStringLiteral("T");
    question.role = QStringLiteral("user");
    question.text = QStringLiteral("Une longue réponse, s'il te plaît.");
    question.createdAt = clock.now();
    RuntimeDisplay display;
    TurnCheckpoint start = display.checkpoint(question.id, question.threadID, std::nullopt, {}, 0, true);
    // What earlier turns and the set-up left in the WAL is not this turn's.
    foldWAL(path);
    Figures figures;
    const qint64 before = writtenBytes();
    store.saveUserTurn(question, {}, {}, start, false);
    figures.byQuestion = writtenBytes() - before;
    const QString delta = QString(deltaSize - 1, u'a') + u' ';
    QElapsedTimer timer;
    // A growing save writes a slice of at most 128 Ki units, as the app does, and the rest in
    // the next turns of the loop: each slice counts as a save.
    const auto save = [&] {
        for (bool whole = false; !whole;) {
            timer.start();
            if (growing) {
                const TurnCheckpoint checkpoint =
                    display.checkpoint(question.id, question.threadID, std::nullopt, {}, 0, false, false);
                whole = store.save(checkpoint, Database::GrowingText{display.textLineage(), display.textLength(),
                                                                     [&](qsizetype from, qsizetype count) {
                                                                         return display.textFrom(from, count);
                                                                     },
                                                                     qsizetype(128) << 10});
            } else {
                store.save(display.checkpoint(question.id, question.threadID, std::nullopt, {}, 0, false));
                whole = true;
            }
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            figures.longestSave = std::max(figures.longestSave, ms);
            figures.savesTotal += ms;
            if (ms > 10) ++figures.slowSaves;
            ++figures.saves;
        }
    };
    // Time moves in steps of one delta; a save falls due every 0.45 s, as the debounce does it.
    const double step = double(deltaSize) / double(rate);
    double sinceSave = 0;
    for (qint64 sent = 0; sent < size; sent += deltaSize) {
        display.append(delta);
        clock.advance(step);
        sinceSave += step;
        if (sinceSave >= saveInterval) {
            save();
            sinceSave = 0;
        }
    }
    save();
    figures.bySaves = writtenBytes() - before - figures.byQuestion;
    timer.start();
    if (store.turnCheckpoint(question.id)->text.size() != display.textLength()) std::printf("text read back differs\n");
    figures.readBack = double(timer.nsecsElapsed()) / 1e6;

    ChatMessage answer;
    answer.id = QStringLiteral("A%1").arg(number);
    answer.threadID = question.threadID;
    answer.role = QStringLiteral("assistant");
    answer.text = display.takeText();
    answer.createdAt = clock.now();
    // As the app finishes a turn: the answer's row and the checkpoint's removal are handed to
    // the store's writing thread; the main thread only hands them over, then forgets what it
    // had written of the checkpoint.
    timer.start();
    double written = 0;
    Database::writeInBackground(path, [&](const std::function<Database&()>& writer) {
        QElapsedTimer writing;
        writing.start();
        writer().saveAssistantMessage(answer, {});
        writer().deleteTurnCheckpoint(question.id);
        written = double(writing.nsecsElapsed()) / 1e6;
    });
    figures.handOver = double(timer.nsecsElapsed()) / 1e6;
    Database::waitForBackgroundWrites();
    timer.start();
    store.deleteTurnCheckpoint(question.id);
    figures.handOver += double(timer.nsecsElapsed()) / 1e6;
    figures.finish = written;
    figures.byFinish = writtenBytes() - before - figures.byQuestion - figures.bySaves;

    // What is still in the WAL reaches the file too.
    foldWAL(path);
    figures.written = writtenBytes() - before;
    return figures;
}
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir sandbox;
    for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        qputenv(variable, QFile::encodeName(sandbox.path() + u'/' + QString::fromLatin1(variable)));
    QCoreApplication application(argc, argv);
    QDir().mkpath(sandbox.path() + QStringLiteral("/XDG_DATA_HOME/Zudev"));
    const QString project = sandbox.path() + QStringLiteral("/project");
    QDir().mkpath(project);

    ManualClock clock;
    Database store;
    store.save(Account{QStringLiteral("A"), QStringLiteral("Ravev"), Provider::ravev, project, true});
    store.save(Host{QStringLiteral("H"), QStringLiteral("Ce Mac"), std::nullopt, project});
    ChatThread thread;
    thread.id = QStringLiteral("T");
    thread.title = QStringLiteral("Longue réponse");
    thread.accountID = QStringLiteral("A");
    thread.hostID = QStringLiteral("H");
    thread.workDirectory = project;
    thread.createdAt = clock.now();
    thread.updatedAt = clock.now();
    store.save(thread);
    const QString path = store.path();

    struct Case {
        const char* name;
        qint64 size;
        qint64 rate;
        bool whole; // also measured whole (at 20 KB/s a 50 MiB answer would take minutes)
    };
    QList<Case> cases = {
        {"100 KB at 20 KB/s", 100'000, 20'000, true},
        {"2 MB at 20 KB/s", 2'000'000, 20'000, true},
        {"2 MB at 5 MB/s", 2'000'000, 5'000'000, true},
        {"50 MiB at 20 KB/s", qint64(50) << 20, 20'000, false},
        {"50 MiB at 5 MB/s", qint64(50) << 20, 5'000'000, true},
    };
    if (argc > 1) {
        QList<Case> chosen;
        for (const QByteArray& size : QByteArray(argv[1]).split(','))
            for (const Case& c : cases)
                if (QByteArray(c.name).startsWith(size + ' ')) chosen.append(c);
        cases = chosen;
    }
    std::printf("%-20s %-8s %10s %8s %11s %24s %9s %10s %8s %10s %8s\n", "answer", "saving", "written MB", "ratio",
                "w/o question", "question+saves+finish MB", "saves", "longest ms", "total ms", "finish ms (main)",
                "read ms");
    std::printf("(saves: how many, and how many over 10 ms)\n");
    int number = 0;
    for (const Case& c : cases) {
        for (const bool growing : {true, false}) {
            if (!growing && !c.whole) continue;
            const Figures f = turn(store, clock, path, c.size, c.rate, growing, ++number);
            std::printf("%-20s %-8s %10.2f %7.2f× %10.2f× %7.3f + %6.2f + %6.2f %6d/%-4d %10.2f %8.1f %10.1f (%.1f) %8.1f\n",
                        c.name, growing ? "growing" : "whole", double(f.written) / 1e6, double(f.written) / double(c.size),
                        double(f.written - f.byQuestion) / double(c.size), double(f.byQuestion) / 1e6,
                        double(f.bySaves) / 1e6, double(f.byFinish) / 1e6, f.saves, f.slowSaves, f.longestSave,
                        f.savesTotal, f.finish, f.handOver, f.readBack);
            std::fflush(stdout);
        }
    }
    std::printf("peak resident memory %.1f MB\n", double(peakResident()) / 1e6);
    return 0;
}
