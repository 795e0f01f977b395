#include "runtime/PtyProcess.h"
#include "model/ZudevError.h"
#include "support/Checks.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QFile>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Everything a PtyProcess reported, in order of arrival.
struct Recorder {
    QStringList lines;
    QByteArray output;
    std::optional<int> exit;
    int errorCallbacks = 0;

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
    waitUntil([&] { return QFile(path).size() > 0; });
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : -1;
}

} // namespace

TEST(PtyProcess, RunsTheChildInATerminalOfItsOwn)
{
    // A terminal on every standard stream, 500 columns wide, in a session the child leads.
    Recorder recorder;
    auto process = shell("for fd in 0 1 2; do [ -t $fd ] && echo tty$fd; done; stty size; "
                         "echo error >&2; ps -o sid= -p $$; echo $$; exit 3");
    recorder.attach(*process);
    process->start();
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }));
    EXPECT_EQ(*recorder.exit, 3);
    ASSERT_EQ(recorder.lines.size(), 7) << qPrintable(recorder.lines.join('|'));
    EXPECT_EQ(recorder.lines.mid(0, 5), (QStringList{"tty0\r", "tty1\r", "tty2\r", "50 500\r", "error\r"}))
        << "the terminal turns line feeds into CR LF; errors come through the same output";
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
    process->writeLine(QStringLiteral("line"));
    process->writeTerminalLine(QStringLiteral("typed code"));
    ASSERT_TRUE(waitUntil([&] { return recorder.exit.has_value(); }));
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
    EXPECT_EQ(*recorder.exit, 1) << "SIGHUP";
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
    process.reset();
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(child); }));
    QTest::qWait(100);
    EXPECT_FALSE(called) << "nothing is delivered after destruction";
}

TEST(PtyProcess, RefusesAProgramThatCannotRun)
{
    const QString notExecutable = Sandbox::temp() + "/plain";
    Sandbox::writeFile(notExecutable, "text");
    for (const QString& program : {QStringLiteral("/nonexistent/program"), notExecutable}) {
        SCOPED_TRACE(qPrintable(program));
        PtyProcess process(program, {});
        bool called = false;
        process.onExit = [&](int) { called = true; };
        EXPECT_NE(errorText([&] { process.start(); }), "(no error)");
        EXPECT_FALSE(process.isRunning());
        QTest::qWait(50);
        EXPECT_FALSE(called);
    }
}
