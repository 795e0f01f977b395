#include "model/ZudevError.h"
#include "runtime/process/ChildProcess.h"
#include "runtime/process/LineAssembler.h"
#include "runtime/process/LineProcess.h"
#include "support/Checks.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <memory>
#include <thread>

namespace {

// Everything a LineProcess reported, in order of arrival.
struct Recorder {
    QStringList lines;
    QStringList errors;
    QList<QByteArray> chunks;
    std::optional<int> exit;
    int linesBeforeExit = -1;
    int callbacks = 0;

    void attach(LineProcess& process)
    {
        process.onLine = [this](const QString& line) { lines << line; ++callbacks; };
        process.onStderr = [this](const QString& line) { errors << line; ++callbacks; };
        process.onStdoutChunk = [this](const QByteArray& chunk) { chunks << chunk; ++callbacks; };
        process.onStderrChunk = [this](const QByteArray&) { ++callbacks; };
        process.onExit = [this](int status) {
            exit = status;
            linesBeforeExit = int(lines.size() + errors.size());
            ++callbacks;
        };
    }
};

std::unique_ptr<LineProcess> shell(const QString& script)
{
    return std::make_unique<LineProcess>(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script});
}

const QByteArray sleeping("sleep\0" "100\0", 10);

// Starts a script that prints the id of its "sleep 100" child first; that id once it sleeps, or 0.
qint64 startWithSleepingChild(LineProcess& process, Recorder& recorder)
{
    recorder.attach(process);
    process.start();
    if (!waitUntil([&] { return !recorder.lines.isEmpty(); }, 5000)) return 0;
    const qint64 child = recorder.lines[0].toLongLong();
    return waitUntil([&] { return processIsAlive(child, sleeping); }, 2000) ? child : 0;
}


} // namespace

TEST(LineProcess, DeliversLinesThenTheExitStatus)
{
    struct Case {
        const char* name;
        QString script;
        QStringList lines;
        QStringList errors;
        int status;
    };
    const Case cases[] = {
        {"two lines, the last without a line feed", "printf 'a\\nb'", {"a", "b"}, {}, 0},
        {"carriage returns stay", "printf 'a\\r\\nb\\r\\n'", {"a\r", "b\r"}, {}, 0},
        {"an empty line between two line feeds", "printf 'a\\n\\nb\\n'", {"a", "", "b"}, {}, 0},
        {"a character split across two writes", "printf '\\342\\202'; sleep 0.2; printf '\\254 euro\\n'",
         {QStringLiteral("€ euro")}, {}, 0},
        {"invalid UTF-8 is repaired", "printf 'a\\377b\\n'", {QStringLiteral("a\uFFFDb")}, {}, 0},
        {"standard error apart", "echo out; echo err >&2; exit 2", {"out"}, {"err"}, 2},
        {"exit 3 without output", "exit 3", {}, {}, 3},
        {"killed by a signal", "kill -9 $$", {}, {}, 9},
        // The application ignores SIGXFSZ for itself only.
        {"a write past its own file-size limit ends the child", "ulimit -f 1; exec head -c 10000 /dev/zero > \"$TMPDIR/big\"",
         {}, {}, SIGXFSZ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto process = shell(c.script);
        Recorder recorder;
        recorder.attach(*process);
        process->start();
        ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 10000));
        EXPECT_EQ(recorder.lines, c.lines);
        EXPECT_EQ(recorder.errors, c.errors);
        EXPECT_EQ(*recorder.exit, c.status);
        EXPECT_EQ(recorder.linesBeforeExit, c.lines.size() + c.errors.size()) << "every line comes before the exit";
    }
}

TEST(LineProcess, HandsOverRawChunksExactlyAsRead)
{
    auto process = shell(QStringLiteral("printf '\\342\\202'; sleep 0.3; printf '\\254\\n'"));
    Recorder recorder;
    recorder.attach(*process);
    process->start();
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 10000));
    EXPECT_EQ(recorder.chunks, (QList<QByteArray>{"\xe2\x82", "\xac\n"}));
    EXPECT_EQ(recorder.lines, QStringList{QStringLiteral("€")});
}

TEST(LineProcess, FindsLineEndsInLongLinesArrivingInManyChunks)
{
    // 3 MB without a line feed, then a short line: both whole.
    auto process = shell(QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' x; printf '\\nend\\n'"));
    Recorder recorder;
    recorder.attach(*process);
    process->start();
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 20000));
    ASSERT_EQ(recorder.lines.size(), 2);
    EXPECT_EQ(recorder.lines[0], QString(3000000, u'x'));
    EXPECT_EQ(recorder.lines[1], QStringLiteral("end"));
    EXPECT_GT(recorder.chunks.size(), 1);
}

TEST(LineProcess, MissingProgramThrowsAndNeverCallsBack)
{
    LineProcess process(Sandbox::root() + QStringLiteral("/no-such-program"), {});
    Recorder recorder;
    recorder.attach(process);
    EXPECT_THROW(process.start(), ZudevError);
    QTest::qWait(200);
    EXPECT_EQ(recorder.callbacks, 0);
    process.writeLine(QStringLiteral("ignored"));
    process.terminate();
}

TEST(LineProcess, ExitComesAfterFiveSecondsWhenADescendantHoldsTheOutput)
{
    auto process = shell(QStringLiteral("(sleep 6; echo late) & echo early"));
    Recorder recorder;
    recorder.attach(*process);
    QElapsedTimer timer;
    timer.start();
    process->start();
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 10000));
    EXPECT_GE(timer.elapsed(), 4500);
    EXPECT_LT(timer.elapsed(), 8000); // the late line (6 s) is not in yet, checked below
    EXPECT_EQ(*recorder.exit, 0);
    EXPECT_EQ(recorder.lines, QStringList{"early"});
    ASSERT_TRUE(waitUntil([&] { return recorder.lines.size() == 2; }, 5000));
    EXPECT_EQ(recorder.lines[1], QStringLiteral("late"));
}

TEST(LineProcess, WritesToStandardInput)
{
    struct Case {
        const char* name;
        QString script;
        std::function<void(LineProcess&)> write;
        QStringList lines;
    };
    const Case cases[] = {
        {"a line", "read x; echo \"got $x\"", [](LineProcess& p) { p.writeLine(QStringLiteral("été")); },
         {QStringLiteral("got été")}},
        {"whole input then end of file", "cat; echo done",
         [](LineProcess& p) { p.writeInputAndClose(QStringLiteral("one\ntwo")); }, {"one", "twodone"}},
        {"typed keys then a carriage return", "head -c 3 | od -An -c | tr -s ' '",
         [](LineProcess& p) { p.writeTerminalLine(QStringLiteral("ab")); }, {QStringLiteral(" a b \\r")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto process = shell(c.script);
        Recorder recorder;
        recorder.attach(*process);
        process->start();
        c.write(*process);
        ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 10000));
        EXPECT_EQ(recorder.lines, c.lines);
    }
}

TEST(LineProcess, LargeInputDoesNotBlockTheCaller)
{
    // Far beyond a pipe's buffer, to a child that reads it only after a pause.
    auto process = shell(QStringLiteral("sleep 4; wc -c"));
    Recorder recorder;
    recorder.attach(*process);
    process->start();
    QElapsedTimer timer;
    timer.start();
    process->writeInputAndClose(QString(2'000'000, u'z'));
    EXPECT_LT(timer.elapsed(), 3000); // the child reads nothing for 4 s
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 10000));
    EXPECT_EQ(recorder.lines, QStringList{"2000000"});
}

TEST(LineProcess, WritesAfterTheExitDoNothing)
{
    auto process = shell(QStringLiteral("exit 0"));
    Recorder recorder;
    recorder.attach(*process);
    process->start();
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 10000));
    process->writeLine(QStringLiteral("a"));
    process->writeInputAndClose(QStringLiteral("b"));
    process->writeTerminalLine(QStringLiteral("c"));
    process->terminate();
    QTest::qWait(100);
    EXPECT_EQ(recorder.lines, QStringList());
}

TEST(LineProcess, TerminateStopsTheWholeProcessGroup)
{
    struct Case {
        const char* name;
        QString script;
        int status;
        int withinMs;
    };
    const Case cases[] = {
        {"children go with the agent", "sleep 100 & echo $!; wait", 15, 2000},
        {"a group that ignores SIGTERM is killed after the grace period", "trap '' TERM; sleep 100 & echo $!; wait", 9,
         int(LineProcess::terminationGraceSeconds * 1000) + 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto process = shell(c.script);
        Recorder recorder;
        const qint64 child = startWithSleepingChild(*process, recorder);
        ASSERT_NE(child, 0);
        process->terminate();
        ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, c.withinMs));
        EXPECT_EQ(*recorder.exit, c.status);
        EXPECT_TRUE(waitUntil([&] { return !processIsAlive(child, sleeping); }, 2000)) << "the agent's child keeps running";
    }
}

// An agent an earlier run of the application left behind is ended by the identity recorded
// with its turn, and only while that identity still names it: a process given the same id later
// (another start time) is left alone.
TEST(ChildProcess, AStaleGroupIsEndedOnlyWhileItsRecordedIdentityHolds)
{
    const struct {
        const char* name;
        QString script;
        quint64 startTicksOffset; // added to the recorded start time
        bool ends;
    } cases[] = {
        {"the recorded process and its child", "sleep 100 & echo $!; wait", 0, true},
        {"one that ignores SIGTERM, after the grace period", "trap '' TERM; sleep 100 & echo $!; wait", 0, true},
        {"the same id with another start time", "sleep 100 & echo $!; wait", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto process = shell(c.script);
        Recorder recorder;
        const qint64 child = startWithSleepingChild(*process, recorder);
        ASSERT_NE(child, 0);
        ASSERT_TRUE(process->identity());
        ProcessIdentity recorded = *process->identity();
        EXPECT_TRUE(recorded.isAlive());
        recorded.startTicks += c.startTicksOffset;

        // It blocks: off the main thread, which meanwhile hears of the exit.
        std::atomic<bool> done = false;
        bool gone = false;
        std::thread ending([&] {
            gone = ChildProcess::endStaleGroup(recorded, 0.3);
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done.load(); }, 10000));
        ending.join();
        EXPECT_TRUE(gone);
        if (c.ends) {
            EXPECT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 3000));
            EXPECT_TRUE(waitUntil([&] { return !processIsAlive(child, sleeping); }, 2000)) << "its child keeps running";
        } else {
            QTest::qWait(400);
            EXPECT_FALSE(recorder.exit) << "another process was hit";
            EXPECT_TRUE(processIsAlive(child, sleeping));
            process->terminate();
            ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 8000));
        }
    }
    EXPECT_TRUE(ChildProcess::endStaleGroup(ProcessIdentity{0x3fffffff, 1}, 0.3)) << "no such process";
}

TEST(LineProcess, ReleasingStopsDeliveriesButNotTheChild)
{
    const QString marker = Sandbox::temp() + QStringLiteral("/finished");
    auto process = shell(QStringLiteral("sleep 0.3; echo late; touch '%1'").arg(marker));
    Recorder recorder;
    recorder.attach(*process);
    process->start();
    process.reset();
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(marker); }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(recorder.callbacks, 0);
}

TEST(LineProcess, OwnerMayDestroyItFromACallback)
{
    auto process = shell(QStringLiteral("printf 'a\\nb\\nc\\n'"));
    QStringList lines;
    process->onLine = [&](const QString& line) {
        lines << line;
        process.reset();
    };
    process->start();
    QTest::qWait(300);
    EXPECT_EQ(lines, QStringList{"a"});
}

// A line longer than the cap, ended or not: the child's group is stopped, the lines before it
// stand, nothing after it is delivered.
TEST(LineProcess, ALineBeyondTheCapStopsTheChild)
{
    const qsizetype over = LineProcess::maximumLineBytes + 1;
    const struct {
        const char* name;
        QString writer;
    } cases[] = {
        {"no line feed ever", QStringLiteral("yes x | tr -d '\\n'")},
        {"a line feed one byte too late",
         QStringLiteral("head -c %1 /dev/zero | tr '\\0' x; echo; echo après; sleep 100").arg(over)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto process = shell(QStringLiteral("echo avant; sleep 100 & echo $!; ") + c.writer);
        Recorder recorder;
        recorder.attach(*process);
        process->onStdoutChunk = nullptr;
        process->start();
        ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 60000));
        EXPECT_EQ(*recorder.exit, SIGTERM);
        ASSERT_EQ(recorder.lines.size(), 2);
        EXPECT_EQ(recorder.lines[0], QStringLiteral("avant"));
        EXPECT_EQ(recorder.errors, QStringList{LineProcess::lineTooLongText()});
        EXPECT_TRUE(process->stoppedForLongLine());
        const qint64 child = recorder.lines[1].toLongLong();
        EXPECT_TRUE(waitUntil([&] { return !processIsAlive(child, QByteArray("sleep\0" "100\0", 10)); }, 2000))
            << "the whole group stops";
    }
}

// Under a limited address space (ulimit -v) a line of a few megabytes arrives whole, and one whose
// text cannot be held stops the child like a line past the cap, instead of ending the program.
TEST(LineProcess, UnderALimitedAddressSpaceALongLineArrivesOrStopsTheChild)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own mappings do not fit under an address-space limit";
#endif
    // The limit is set relative to what is mapped, and what earlier tests of this process left
    // (thread stacks, allocator arenas and their free space) moves the real room either way, so
    // the limited part runs in a fresh copy of the test program that runs only this test.
    static constexpr char inFreshProcess[] = "ZUDEV_TEST_LIMITED_ADDRESS_SPACE";
    if (!qEnvironmentVariableIsSet(inFreshProcess)) {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        const QString name = QStringLiteral("%1.%2").arg(test->test_suite_name(), test->name());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(inFreshProcess), QStringLiteral("1"));
        // Sharding could leave the copy with no test to run, and a report file would be overwritten.
        for (const char* variable : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_OUTPUT"})
            environment.remove(QString::fromLatin1(variable));
        QProcess copy;
        copy.setProcessEnvironment(environment);
        copy.setProcessChannelMode(QProcess::MergedChannels);
        copy.start(QStringLiteral("/proc/self/exe"),
                   {QStringLiteral("--gtest_filter=") + name, QStringLiteral("--gtest_repeat=1"),
                    QStringLiteral("--gtest_brief=0"), QStringLiteral("--gtest_color=no")});
        ASSERT_TRUE(copy.waitForStarted(10000)) << qPrintable(copy.errorString());
        const bool finished = copy.waitForFinished(180000);
        if (!finished) copy.kill();
        const QString output = QString::fromUtf8(copy.readAll());
        ASSERT_TRUE(finished) << qPrintable(output);
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit) << qPrintable(output);
        EXPECT_EQ(copy.exitCode(), 0) << qPrintable(output);
        EXPECT_TRUE(output.contains(QStringLiteral("[       OK ] ") + name)) << "the copy ran the test\n"
                                                                              << qPrintable(output);
        return;
    }
    // Room above what the process maps now: enough for a few megabytes of line, less than the
    // text of the longest line allowed.
    constexpr qint64 headroom = qint64(128) << 20;
    const QList<QByteArray> statm = Sandbox::readFile(QStringLiteral("/proc/self/statm")).split(' ');
    ASSERT_FALSE(statm.isEmpty());
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &original), 0);
    rlimit limited = original;
    limited.rlim_cur = rlim_t(statm.first().toLongLong() * ::sysconf(_SC_PAGESIZE) + headroom);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_AS, &original); });

    const qsizetype held = qsizetype(3) << 20, tooBig = qsizetype(48) << 20;
    const struct {
        const char* name;
        qsizetype length;
        bool arrives;
    } cases[] = {{"3 MiB", held, true}, {"48 MiB", tooBig, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto process = shell(QStringLiteral("echo avant; head -c %1 /dev/zero | tr '\\0' x; echo; echo après; "
                                            "sleep 100 & wait")
                                 .arg(c.length));
        Recorder recorder;
        recorder.attach(*process);
        process->onStdoutChunk = nullptr;
        process->start();
        if (c.arrives) {
            ASSERT_TRUE(waitUntil([&] { return recorder.lines.size() == 3; }, 20000)) << recorder.lines.size();
            EXPECT_EQ(recorder.lines[0], QStringLiteral("avant"));
            EXPECT_TRUE(recorder.lines[1] == QString(c.length, u'x')) << recorder.lines[1].size();
            EXPECT_EQ(recorder.lines[2], QStringLiteral("après"));
            EXPECT_TRUE(recorder.errors.isEmpty()) << qPrintable(recorder.errors.join(u'|'));
            process->terminate();
            ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 20000));
        } else {
            ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 60000));
            EXPECT_EQ(*recorder.exit, SIGTERM);
            EXPECT_EQ(recorder.lines, QStringList{QStringLiteral("avant")});
            EXPECT_EQ(recorder.errors, QStringList{LineProcess::lineTooLongText()});
            EXPECT_TRUE(process->stoppedForLongLine());
        }
    }
}

// A child that floods valid lines while the main thread is busy: the reader stops taking its
// output once inFlightLimit bytes wait for the main thread, so the child blocks on a full pipe.
// Letting go of the process lets the reader drain the pipe again.
TEST(LineProcess, AReaderWaitsForTheMainThread)
{
    const QString counter = Sandbox::temp() + QStringLiteral("/written");
    auto process = std::make_unique<LineProcess>(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QStringLiteral("-c"), QStringLiteral("import os, sys\n"
                                                         "open(sys.argv[1] + '.pid', 'w').write(str(os.getpid()))\n"
                                                         "block = (b'x' * 1023 + b'\\n') * 64\n"
                                                         "written = 0\n"
                                                         "while True:\n"
                                                         "    os.write(1, block)\n"
                                                         "    written += len(block)\n"
                                                         "    with open(sys.argv[1] + '.new', 'w') as f: f.write(str(written))\n"
                                                         "    os.replace(sys.argv[1] + '.new', sys.argv[1])\n"),
                    counter});
    qsizetype lines = 0;
    process->onLine = [&](const QString& line) {
        EXPECT_EQ(line.size(), 1023);
        ++lines;
    };
    process->start();
    auto written = [&] { return Sandbox::readFile(counter).toLongLong(); };
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(counter) && written() > 0; }, 10000));
    // Released below, the child would otherwise write for ever.
    const pid_t child = pid_t(Sandbox::readFile(counter + QStringLiteral(".pid")).toLongLong());
    const auto stopChild = qScopeGuard([child] { ::kill(-child, SIGKILL); });

    // The main thread does nothing for a while: once the reader has its limit in flight, the
    // child is held back (by the pipe and the block it is writing), where an unbounded reader
    // lets it write on for ever.
    const qint64 consumed = lines * 1024;
    qint64 held = written();
    for (auto still = std::chrono::milliseconds(0); still < std::chrono::milliseconds(600);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const qint64 now = written();
        still = now == held ? still + std::chrono::milliseconds(100) : std::chrono::milliseconds(0);
        held = now;
        if (held - consumed > 64 * LineProcess::inFlightLimit) break; // not held back at all
    }
    // One read and the pipe (each at most the pipe's room) and the child's block, with room.
    const qint64 slack = 2 * LineProcess::pipeBytes + 1024 * 1024;
    EXPECT_LE(held - consumed, LineProcess::inFlightLimit + slack);

    // The main thread catches up, line by line, and the child goes on.
    ASSERT_TRUE(waitUntil([&] { return lines * 1024 >= held; }, 20000));
    const qint64 seen = written();
    process.reset();
    EXPECT_TRUE(waitUntil([&] { return written() > seen + 8 * LineProcess::inFlightLimit; }, 20000))
        << "released: drained, not blocked";
}

// A line long enough to be decoded piece by piece reads exactly as the whole line decoded at
// once, whatever its characters: every length of character, byte order marks, stray and
// truncated sequences, at every distance from where a piece may end.
TEST(LineProcess, ALongLineDecodesAsAWhole)
{
    const QByteArray pieces[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbb\xbf", "\x80",
                                 "\xe2\x82", "\xff", "\xf0\x90\x80\x80\x80\x80", "\xc0\x80"};
    // Shifted lines, so that pieces end at different characters.
    QList<QByteArray> lines;
    QByteArray output;
    for (int shift = 0; shift < 10; ++shift) {
        QByteArray line = "\xef\xbb\xbf" + QByteArray(shift, 'x');
        for (int i = 0; line.size() < 1200 * 1024; ++i) line += pieces[(i * 7 + i / 5 + shift) % std::size(pieces)];
        lines.append(line);
        output += line + '\n';
    }
    const QString path = Sandbox::temp() + QStringLiteral("/lines");
    Sandbox::writeFile(path, output + "fin\n");
    auto process = shell(QStringLiteral("cat '%1'").arg(path));
    Recorder recorder;
    recorder.attach(*process);
    process->start();
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 20000));
    ASSERT_EQ(recorder.lines.size(), lines.size() + 1);
    for (int i = 0; i < lines.size(); ++i) EXPECT_TRUE(recorder.lines[i] == QString::fromUtf8(lines[i])) << "line " << i;
    EXPECT_EQ(recorder.lines.last(), QStringLiteral("fin"));
}

// What a reader holds in flight is each line's bytes and its line feed, counted once: a long
// line's start decoded ahead is not counted again with its last piece.
TEST(LineAssembler, CountsEachLineWithItsLineFeedOnce)
{
    const qsizetype step = LineAssembly::LineAssembler::decodeStep;
    struct Case {
        const char* name;
        QByteArray line;
    };
    const Case cases[] = {
        {"short", "{\"type\":\"system\"}\r"},
        {"past the decoded piece, ASCII", QByteArray(step + 5000, 'x')},
        {"past the decoded piece, accented", QByteArray("\xc3\xa9").repeated(step)},
        {"past the decoded piece, stray bytes", QByteArray(step, '\x80') + QByteArray(step / 2, '\xc3')},
    };
    for (const Case& c : cases) {
        LineAssembly::LineAssembler assembler;
        const QByteArray stream = c.line + '\n' + c.line + '\n';
        QList<QString> lines;
        qsizetype bytes = 0;
        for (qsizetype at = 0; at < stream.size();) {
            qsizetype available = 0;
            char* room = assembler.room(available);
            ASSERT_NE(room, nullptr) << c.name;
            const qsizetype got = std::min<qsizetype>({available, 3000, stream.size() - at});
            std::memcpy(room, stream.constData() + at, size_t(got));
            ASSERT_TRUE(assembler.take(got, lines, bytes)) << c.name;
            at += got;
        }
        EXPECT_EQ(bytes, stream.size()) << c.name;
        ASSERT_EQ(lines.size(), 2) << c.name;
        EXPECT_TRUE(lines.at(1) == QString::fromUtf8(c.line)) << c.name;
        EXPECT_FALSE(assembler.rest()) << c.name;
    }
}

// Lines that cost the main thread time are delivered a slice at a time: a timer gets its turn
// between lines of one read, and still every line arrives once, in order, before the exit,
// whether the reader is held back or not.
TEST(LineProcess, SlowLinesShareTheLoopAndKeepTheirOrder)
{
    const struct {
        const char* name;
        int lines;
        int slowEvery; // every n-th line takes a millisecond
    } cases[] = {
        {"one read of slow lines", 60, 1},
        {"a flood held back by the reader", 400'000, 20'000},
    };
    for (const auto& c : cases) {
        auto process = std::make_unique<LineProcess>(
            QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("import sys\nsys.stdout.write(''.join('%d\\n' % i for i in range(int(sys.argv[1]))))"),
                        QString::number(c.lines)});
        int expected = 0;
        int ticksBetweenLines = 0;
        int ticks = 0;
        bool outOfOrder = false;
        std::optional<int> linesAtExit;
        process->onLine = [&](const QString& line) {
            if (line.toInt() != expected) outOfOrder = true;
            if (expected > 0 && expected < c.lines && ticks > 0) ++ticksBetweenLines;
            ticks = 0;
            ++expected;
            if (expected % c.slowEvery == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        process->onExit = [&](int) { linesAtExit = expected; };
        QTimer timer;
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();
        process->start();
        ASSERT_TRUE(waitUntil([&] { return linesAtExit.has_value(); }, 30000)) << c.name;
        EXPECT_FALSE(outOfOrder) << c.name;
        EXPECT_EQ(*linesAtExit, c.lines) << c.name;
        if (c.slowEvery == 1) {
            EXPECT_GT(ticksBetweenLines, 0) << c.name << ": one event held every line";
        }
    }
}

// Letting go while a long backlog waits: nothing more is delivered, at once.
TEST(LineProcess, ReleasingDropsTheBacklog)
{
    auto process = std::make_unique<LineProcess>(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QStringLiteral("-c"), QStringLiteral("import sys\nsys.stdout.write('ligne\\n' * 200000)")});
    int lines = 0;
    process->onLine = [&](const QString&) {
        ++lines;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    process->start();
    ASSERT_TRUE(waitUntil([&] { return lines > 100; }, 10000));
    process.reset();
    const int seen = lines;
    QTest::qWait(200);
    EXPECT_EQ(lines, seen);
}

// A child that writes JSON lines hands over objects, parsed by the reader; lines that are no
// object (text, an array, a cut object, the last line without a line feed) keep their place.
TEST(LineProcess, JsonLinesArriveAsObjectsInOrder)
{
    auto process = shell(QStringLiteral(
        "printf '{\"n\":1}\\nplain text\\n[1,2]\\n{\"n\":2,\"s\":\"\\303\\251\"}\\n{\"n\":\\n{\"n\":3}'"));
    QStringList seen;
    std::optional<int> exit;
    process->onJsonLine = [&](const QJsonObject& object) {
        seen << QStringLiteral("object %1 %2").arg(object.value(QLatin1String("n")).toInt()).arg(object.value(QLatin1String("s")).toString());
    };
    process->onLine = [&](const QString& line) { seen << QStringLiteral("line ") + line; };
    process->onExit = [&](int status) { exit = status; };
    process->start();
    ASSERT_TRUE(waitUntil([&] { return exit.has_value(); }, 10000));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("object 1 "), QStringLiteral("line plain text"), QStringLiteral("line [1,2]"),
                                 QStringLiteral("object 2 é"), QStringLiteral("line {\"n\":"), QStringLiteral("object 3 ")}));
}
