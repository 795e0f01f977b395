/*
 * Runs real shell scripts on a pseudo-terminal through PtyProcess and checks terminal setup,
 * input, resizing, hang-up, failed starts and flow control. Callbacks are set before start; lines
 * and the exit status then arrive on the main thread while waitUntil runs, so a test waits for one
 * of them and checks the rest afterwards. Facts that callbacks cannot show, such as a pid or the
 * bytes a child received, travel through files in the sandbox. Scripts that take bulk input first
 * switch the terminal to raw mode and print a ready marker, and the test must see that marker
 * before it writes.
 */
#include "model/ZudevError.h"
#include "runtime/process/PtyProcess.h"
#include "support/Checks.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <mutex>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Everything a PtyProcess reported, in order of arrival.
struct Recorder {
    // The line feed is stripped, but the carriage return the terminal puts before it stays, so
    // expected lines end in "\r".
    QStringList lines;
    QByteArray output;
    std::optional<int> exit;
    int errorCallbacks = 0;

    // The callbacks capture this recorder by address, so it has to outlive the process. Tests
    // declare it first, which destroys it last.
    void attach(PtyProcess& process)
    {
        process.onLine = [this](const QString& line) { lines << line; };
        process.onStdoutChunk = [this](const QByteArray& chunk) { output += chunk; };
        process.onStderr = [this](const QString&) { ++errorCallbacks; };
        process.onStderrChunk = [this](const QByteArray&) { ++errorCallbacks; };
        process.onExit = [this](int status) { exit = status; };
    }
};

std::unique_ptr<PtyProcess> shell(const QString& script)
{
    return std::make_unique<PtyProcess>(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script});
}

// The pid a script wrote to `path`, once it is there.
qint64 pidIn(const QString& path)
{
    // Waits for content and not for mere existence: the shell's redirection creates the file empty
    // before echo writes to it. If nothing arrives, the result is -1 for a missing file or 0 for
    // an empty one, and callers assert a value above zero.
    waitUntil([&] { return QFile(path).size() > 0; });
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : -1;
}

} // namespace

TEST(PtyProcess, RunsTheChildInATerminalOfItsOwn)
{
    // A terminal on every standard stream, 500 columns wide, in a session the child leads.
    Recorder recorder;
    // Seven lines come out: three tty checks, the size, the error text, the session id from ps and
    // the shell's own pid. The last two are equal exactly when the shell leads its session.
    auto process = shell("for fd in 0 1 2; do [ -t $fd ] && echo tty$fd; done; stty size; "
                         "echo error >&2; ps -o sid= -p $$; echo $$; exit 3");
    recorder.attach(*process);
    process->start();
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }));
    EXPECT_EQ(*recorder.exit, 3);
    ASSERT_EQ(recorder.lines.size(), 7) << qPrintable(recorder.lines.join('|'));
    EXPECT_EQ(recorder.lines.mid(0, 5), (QStringList{"tty0\r", "tty1\r", "tty2\r", "50 500\r", "error\r"}))
        << "the terminal turns line feeds into CR LF; errors come through the same output";
    // Trimming removes the carriage return and the padding ps may put before the number, neither
    // of which matters here.
    EXPECT_EQ(recorder.lines.at(5).trimmed(), recorder.lines.at(6).trimmed()) << "its own session";
    EXPECT_EQ(recorder.errorCallbacks, 0);
    EXPECT_EQ(QString::fromUtf8(recorder.output).count('\n'), 7);
}

TEST(PtyProcess, TypesWhatIsWrittenIntoTheTerminal)
{
    Recorder recorder;
    auto process = shell("read first; read second; echo \"got $first/$second\"");
    recorder.attach(*process);
    process->start();
    // No wait is needed before writing: the terminal holds the input until the script reaches each
    // read.
    process->writeLine(QStringLiteral("line"));
    process->writeTerminalLine(QStringLiteral("typed code"));
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }));
    // Searched for and not compared by position, because the echo of the typed lines shares the
    // output with the script's own line.
    EXPECT_TRUE(recorder.lines.contains("got line/typed code\r")) << qPrintable(recorder.lines.join('|'));
    EXPECT_TRUE(recorder.lines.contains("typed code\r")) << "the terminal echoes what is typed";
}

TEST(PtyProcess, TerminateHangsUpTheWholeGroup)
{
    const QString pids = Sandbox::temp() + "/pids";
    Recorder recorder;
    // The child ignores nothing; its own child would outlive a signal to the child alone.
    auto process = shell("sleep 300 & echo $! > " + pids + "; wait");
    recorder.attach(*process);
    process->start();
    const qint64 grandchild = pidIn(pids);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(process->isRunning());
    process->terminate();
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }));
    // Death by a signal is reported as the bare signal number, 1 for SIGHUP. An ordinary exit with
    // status 1 would give the same value.
    EXPECT_EQ(*recorder.exit, 1) << "SIGHUP";
    // The shell's exit says nothing about its background sleep, so the end of that process is
    // awaited separately.
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(grandchild); }));
    EXPECT_FALSE(process->isRunning());
    process->writeLine("after the end"); // nothing happens
}

TEST(PtyProcess, DestroyingItHangsUpTheTerminal)
{
    const QString pid = Sandbox::temp() + "/pid";
    auto process = shell("echo $$ > " + pid + "; read nothing");
    bool called = false;
    process->onExit = [&](int) { called = true; };
    process->start();
    const qint64 child = pidIn(pid);
    ASSERT_GT(child, 0);
    // The child is blocked in read with no input coming, so within the test only the destruction
    // can end it.
    process.reset();
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(child); }));
    // Gives a late exit notification time to reach the main thread; checking at once could miss
    // it.
    QTest::qWait(100);
    EXPECT_FALSE(called) << "nothing is delivered after destruction";
}

TEST(PtyProcess, RefusesAProgramThatCannotRun)
{
    const QString notExecutable = Sandbox::temp() + "/plain";
    Sandbox::writeFile(notExecutable, "text");
    // Two different failures: a path that does not exist, and a file that exists but holds only
    // plain text.
    for (const QString& program : {QStringLiteral("/nonexistent/program"), notExecutable}) {
        SCOPED_TRACE(qPrintable(program));
        PtyProcess process(program, {});
        bool called = false;
        process.onExit = [&](int) { called = true; };
        // The failure has to come out of start itself. No child ran, so onExit must stay silent as
        // well.
        EXPECT_NE(errorText([&] { process.start(); }), "(no error)");
        EXPECT_FALSE(process.isRunning());
        QTest::qWait(50);
        EXPECT_FALSE(called);
    }
}

TEST(PtyProcess, StartsAtItsSizeAndFollowsAResize)
{
    Recorder recorder;
    auto process = shell("stty size; read go; stty size");
    recorder.attach(*process);
    process->setInitialSize(100, 30);
    process->start();
    // The first size must be printed before the resize, otherwise both stty calls could see the
    // new one. The setters take columns then rows, while stty prints rows first: 100 by 30 reads
    // "30 100".
    ASSERT_TRUE(waitUntil([&] { return recorder.lines.contains("30 100\r"); })) << qPrintable(recorder.lines.join('|'));
    process->resize(120, 40);
    // The empty line releases the script's read. Sent after the resize, it makes the second stty
    // report 40 rows and 120 columns.
    process->writeLine("");
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }));
    EXPECT_TRUE(recorder.lines.contains("40 120\r")) << qPrintable(recorder.lines.join('|'));
    // The pid is still available once the child has exited.
    EXPECT_GT(process->pid(), 0);
}

TEST(PtyProcess, AFloodWaitsForTheMainThreadInsteadOfFillingMemory)
{
    // 8 MiB without a line feed; the child says when all of it was taken by the terminal.
    const QString done = Sandbox::temp() + "/done";
    Recorder recorder;
    qsizetype longestLine = 0;
    auto process = shell("head -c 8388608 /dev/zero | tr '\\0' x; echo > " + done + "; echo; echo end");
    recorder.attach(*process);
    // Replaces the callback set by attach, so each piece is measured in full but stored as ten
    // characters at most.
    process->onLine = [&](const QString& line) {
        longestLine = std::max(longestLine, line.size());
        recorder.lines << line.left(10);
    };
    process->start();
    // The main thread delivers nothing meanwhile: the reader stops once 1 MiB waits for it, so
    // the child is held on its terminal.
    QThread::sleep(1);
    EXPECT_FALSE(QFile::exists(done)) << "the reader read ahead of the main thread without bound";
    // Waiting lets the main thread take deliveries again, which frees the reader and then the
    // child to finish the 8 MiB.
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 30000));
    EXPECT_TRUE(QFile::exists(done));
    EXPECT_EQ(recorder.lines.last(), "end\r");
    EXPECT_LE(longestLine, PtyProcess::inFlightLimit + 64 * 1024) << "output without line feeds is delivered in pieces";
}

TEST(PtyProcess, RawOutputIsReadOnTheReaderThread)
{
    QByteArray output;
    std::mutex mutex;
    std::atomic<bool> ended = false;
    std::atomic<bool> onMainThread = false;
    bool lineCalled = false;
    auto process = shell("printf 'a\\033[1mb'");
    process->onLine = [&](const QString&) { lineCalled = true; };
    // Called with size zero once to mark the end of the output. With this callback set, no lines
    // are delivered.
    process->onRawOutput = [&](const char* data, qsizetype size) {
        if (QThread::currentThread() == qApp->thread()) onMainThread = true;
        if (size == 0) {
            ended = true;
            return;
        }
        const std::lock_guard lock(mutex);
        output.append(data, size);
    };
    std::optional<int> exit;
    process->onExit = [&](int status) { exit = status; };
    process->start();
    // The exit arrives through the main thread and the end of output on the reader thread, so
    // neither implies the other. Seeing the atomic flag set also orders the unlocked read of
    // output below after the last append.
    ASSERT_TRUE(waitUntil([&] { return exit.has_value() && ended; }));
    EXPECT_EQ(output, "a\033[1mb");
    EXPECT_FALSE(onMainThread);
    EXPECT_FALSE(lineCalled);
}

TEST(PtyProcess, AMegabyteWriteIsQueuedWhileTheChildReadsSlowly)
{
    const QString file = Sandbox::temp() + "/pasted";
    Recorder recorder;
    // Raw input so the terminal does not cap line length; the child starts reading late. The
    // paste waits for the raw terminal: line mode drops what passes a line.
    auto process = shell("stty raw -echo; printf ready; sleep 0.5; head -c 1048576 > " + file);
    recorder.attach(*process);
    process->start();
    ASSERT_TRUE(waitUntil([&] { return recorder.output.contains("ready"); }));
    QByteArray paste(1 << 20, 'p');
    // Each 97th byte becomes a letter running through the alphabet: index 0 is 'a', 97 is 'b', and
    // 2522 is 'a' again. Lost or swapped pieces therefore change the content even when the length
    // is right.
    for (qsizetype i = 0; i < paste.size(); i += 97) paste[i] = char('a' + (i / 97) % 26);
    process->write(paste); // returns at once: the terminal takes a few KiB before the child reads
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 20000));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE, so a mismatch does not print two megabytes of text.
    EXPECT_TRUE(written.readAll() == paste);
}

TEST(PtyProcess, APastedTextIsWrittenSliceBySliceAndWhatIsTypedAfterFollowsIt)
{
    // Characters of one to four bytes, a pair of surrogates across every slice of the text.
    QString text;
    while (text.size() < 300'000) text += u"aé中😀"_qs;
    // Each repeat is 5 UTF-16 units and 10 bytes in UTF-8, so 60,000 repeats plus "typed" make
    // 600,005 bytes. The child reads exactly that many, and a missing byte would leave it waiting.
    const QByteArray expected = text.toUtf8() + "typed";
    const QString file = Sandbox::temp() + "/pasted";
    Recorder recorder;
    auto process = shell("stty raw -echo; echo ready; head -c " + QString::number(expected.size()) + " > " + file);
    recorder.attach(*process);
    process->start();
    ASSERT_TRUE(waitUntil([&] { return recorder.output.contains("ready"); }));
    process->writePaste(text);
    // Written straight after the paste, while slices of it may still be waiting; it must not
    // overtake them.
    process->write("typed");
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }, 20000));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll() == expected);
}

TEST(PtyProcess, AnswersPastTheLimitAreDroppedButNothingTyped)
{
    // A program that asks and does not read: the terminal's answers wait up to the limit, what is
    // typed after them always.
    const QString file = Sandbox::temp() + "/read";
    const QString go = Sandbox::temp() + "/go";
    Recorder recorder;
    auto process = shell("stty raw -echo; echo ready; while [ ! -e " + go + " ]; do sleep 0.05; done; cat > " + file);
    recorder.attach(*process);
    process->start();
    // Raw first: a terminal in line mode would drop what exceeds its line.
    ASSERT_TRUE(waitUntil([&] { return recorder.output.contains("ready"); }));
    const QByteArray answer(4096, 'a');
    // 1024 answers of 4096 bytes are 4 MiB, all queued while the child is still looping on the
    // missing file.
    for (int i = 0; i < 1024; ++i) process->writeAnswer(answer);
    process->write("typed");
    // Opening for writing creates the empty file that lets the child go on to cat.
    QFile(go).open(QIODevice::WriteOnly);
    const auto read = [&] {
        QFile written(file);
        return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    };
    // cat does not end by itself while the terminal stays open, so the test watches the file's
    // content and not the exit.
    ASSERT_TRUE(waitUntil([&] { return read().endsWith("typed"); }, 20000));
    const qint64 size = QFileInfo(file).size();
    EXPECT_GE(size, PtyProcess::outgoingLimit);
    // Beyond the limit, what the terminal itself held before the program read.
    EXPECT_LE(size, PtyProcess::outgoingLimit + 128 * 1024) << "4 MiB of answers were asked";
}

TEST(PtyProcess, AHangUpIgnoringChildIsKilledAfterTheGivenGrace)
{
    Recorder recorder;
    // The marker is printed after the trap is set; a hang-up sent earlier could still end the
    // shell with SIGHUP.
    auto process = shell("trap '' HUP; echo ready; while :; do sleep 0.1; done");
    recorder.attach(*process);
    process->setTerminationGrace(0.3);
    process->start();
    ASSERT_TRUE(waitUntil([&] { return recorder.lines.contains("ready\r"); }));
    process->terminate();
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }));
    EXPECT_EQ(*recorder.exit, 9) << "SIGKILL";
}
