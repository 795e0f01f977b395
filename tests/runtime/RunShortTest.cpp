/*
 * Runs real programs, mostly small /bin/sh scripts, through runShort and runShortSeparate and
 * compares exit status and text with what is expected. The scripts put the property under test
 * into their own output, or write the pid of a background process to a marker file in the sandbox,
 * which the test reads back once the call has returned. Time-limit tests also measure elapsed
 * time, so that stopping early and waiting for the wrong process both show. The lookup test for
 * executable instead lays files out in the sandbox home and checks which path is chosen.
 */
#include "runtime/Utilities.h"
#include "support/Checks.h"
#include "support/Sandbox.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <csignal>

namespace {
// Runs a script through /bin/sh -c. Leaving out input or environment passes nullopt on, which
// differs from an empty value.
ShortRunResult sh(const QString& script, double timeout = 10, const std::optional<QByteArray>& input = std::nullopt,
                  const std::optional<QProcessEnvironment>& environment = std::nullopt)
{
    return runShort(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, environment, timeout, input);
}


// The trim removes the line break echo adds. A file that can't be opened, or text that isn't a
// number, gives 0, so callers must check for a positive pid before using it.
qint64 readPid(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}
} // namespace

TEST(RunShort, ReturnsStatusAndMergedOutput)
{
    QProcessEnvironment only;
    only.insert(QStringLiteral("ZUDEV_ONLY"), QStringLiteral("1"));
    struct Case {
        const char* name;
        QString script;
        std::optional<QByteArray> input;
        std::optional<QProcessEnvironment> environment;
        ShortRunResult expected;
    };
    // The input case passes its length, 6, because a QByteArray built from a plain literal would
    // stop at the zero byte. With SIGPIPE ignored, yes would report a write error when head closes
    // the pipe, and that message would join the merged output. In the last case, field 5 of
    // /proc/<pid>/stat is the process group, which equals the shell's own pid only when it leads
    // the group.
    const Case cases[] = {
        {"ok", "echo ok", {}, {}, {0, "ok"}},
        {"standard error only", "echo oops >&2; exit 4", {}, {}, {4, "oops"}},
        {"both streams in order", "echo one; echo two >&2; echo three", {}, {}, {0, "one\ntwo\nthree"}},
        {"blank lines trimmed, spaces kept", "printf '\\n\\r\\n  x \\n\\n'", {}, {}, {0, "  x "}},
        {"input then end of file", "cat; echo .", QByteArray("in\0put", 6), {}, {0, QString::fromUtf8("in\0put.", 7)}},
        {"no input: /dev/null", "readlink /proc/self/fd/0", {}, {}, {0, "/dev/null"}},
        {"the given environment is complete", "/usr/bin/env | grep -v ^PWD=", {}, only, {0, "ZUDEV_ONLY=1"}},
        {"SIGPIPE is back to its default", "yes | head -n 1", {}, {}, {0, "y"}},
        {"the child leads its own process group", "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ ] && echo leader", {}, {},
         {0, "leader"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sh(c.script, 10, c.input, c.environment), c.expected);
    }
}

TEST(RunShort, OutputLimitStopsTheProgram)
{
    // A program that never stops writing ends as soon as it passes the limit (not at its time
    // limit), its output cut there.
    const ShortRunResult endless = runShort(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("yes abc")},
                                            std::nullopt, 30, std::nullopt, 10'000);
    EXPECT_EQ(endless.status, -1);
    EXPECT_TRUE(endless.outputCut);
    // The limit holds 2,500 whole four-byte lines, so the cut falls just after a line break. A
    // limit that is not a multiple of four would end inside a line and change this size.
    EXPECT_EQ(endless.output.size(), 9'999) << "10,000 bytes of \"abc\\n\", the last line break trimmed";
    EXPECT_TRUE(endless.output.startsWith(QStringLiteral("abc\nabc")));

    // Output up to the limit is an ordinary result.
    const ShortRunResult exact = runShort(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf 12345")},
                                          std::nullopt, 10, std::nullopt, 5);
    // printf adds no line break, so the output is exactly the five bytes allowed and the program
    // still ends with its own status.
    EXPECT_EQ(exact, (ShortRunResult{0, "12345"}));
}

TEST(RunShort, MissingProgramFailsAtOnce)
{
    QElapsedTimer timer;
    timer.start();
    const ShortRunResult result = runShort(Sandbox::root() + QStringLiteral("/missing"), {}, std::nullopt, 10);
    EXPECT_EQ(result.status, -1);
    // Only the presence of a message is checked, not its wording.
    EXPECT_FALSE(result.output.isEmpty());
    EXPECT_LT(timer.elapsed(), 5000); // not the 10 s limit
}

TEST(RunShort, TimeOutKillsTheProgramAndItsDescendants)
{
    const QString forked = Sandbox::temp() + QStringLiteral("/forked");
    const QString orphan = Sandbox::temp() + QStringLiteral("/orphan");
    // Forty shells each waiting on the next, the last on a sleep: the whole chain goes.
    const QString deepest = Sandbox::temp() + QStringLiteral("/deepest");
    const QString chain = Sandbox::temp() + QStringLiteral("/chain.sh");
    // Each shell starts the next with the count reduced by one, 40, 39 and so on down to 0, and
    // passes the marker path on unchanged. The shell that gets 0 starts the sleep, records its pid
    // and waits, so every level is still running when the time limit strikes.
    Sandbox::writeFile(chain, "if [ \"$1\" -gt 0 ]; then /bin/sh \"$0\" $(($1 - 1)) \"$2\";"
                              " else sleep 302 & echo $! > \"$2\"; wait; fi\n");
    struct Case {
        const char* name;
        QString program;
        QStringList arguments;
        QString message;
    };
    // In the second case the subshell exits at once, so sleep 301 loses its parent and can't be
    // found by following parent links from the main shell. The final sleep 30 keeps that shell
    // busy past the limit. The messages name the program without its folder: /bin/sh gives sh.
    const Case cases[] = {
        {"sleep", "/bin/sleep", {"30"}, "Délai dépassé pour sleep."},
        // One child forked directly, one left behind by a subshell that already exited.
        {"a shell with descendants", "/bin/sh",
         {"-c", QStringLiteral("sleep 300 & echo $! > '%1'; (sleep 301 & echo $! > '%2'); sleep 30").arg(forked, orphan)},
         "Délai dépassé pour sh."},
        {"a chain of forty shells", "/bin/sh", {chain, "40", deepest}, "Délai dépassé pour sh."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        const ShortRunResult result = runShort(c.program, c.arguments, std::nullopt, 2);
        // The limit is 2 s; the 100 ms below it allow for the two timers not agreeing exactly.
        EXPECT_GE(timer.elapsed(), 1900);
        EXPECT_LT(timer.elapsed(), 8000); // far below the programs' 30 s
        EXPECT_EQ(result, (ShortRunResult{-1, c.message}));
    }
    // Each command is its arguments with a zero byte after each: 5 + 1 + 3 + 1 = 10 bytes. The
    // literals are split because "\0300" in one piece would be read as the octal escape \030
    // followed by 0.
    const std::pair<QString, QByteArray> descendants[] = {{forked, QByteArray("sleep\0" "300\0", 10)},
                                                          {orphan, QByteArray("sleep\0" "301\0", 10)},
                                                          {deepest, QByteArray("sleep\0" "302\0", 10)}};
    for (const auto& [marker, command] : descendants) {
        const qint64 pid = readPid(marker);
        // Without a recorded pid the next check would prove nothing, so a missing marker has to
        // fail here.
        ASSERT_GT(pid, 0) << qPrintable(marker);
        EXPECT_FALSE(processIsAlive(pid, command)) << qPrintable(marker) << " is left running";
    }
}

TEST(RunShort, FinishedProgramKeepsItsStatusWhenADescendantHoldsTheOutput)
{
    const QString straggler = Sandbox::temp() + QStringLiteral("/straggler");
    QElapsedTimer timer;
    timer.start();
    // The background sleep inherits the shell's output and keeps it open after the shell has
    // exited. Waiting for end of file would therefore last the full 20 s, or run into the time
    // limit and lose status 4.
    const ShortRunResult result = sh(QStringLiteral("sleep 20 & echo $! > '%1'; echo done; exit 4").arg(straggler), 10);
    EXPECT_LT(timer.elapsed(), 8000); // the straggler sleeps 20 s
    EXPECT_EQ(result, (ShortRunResult{4, "done"}));
    // The sleep may still be running, so the test ends it. The pid > 0 guard matters: kill with
    // pid 0 signals the caller's whole process group, here the test itself.
    if (const qint64 pid = readPid(straggler); pid > 0) ::kill(pid, SIGKILL);
}

TEST(Executable, LooksInTheFixedFoldersOnly)
{
    const QString local = Sandbox::home() + QStringLiteral("/.local/bin/");
    const QString node = Sandbox::home() + QStringLiteral("/.local/nodejs/bin/");
    // Setting the permissions replaces the whole set, so a file placed with false has no execute
    // bit for anyone.
    auto place = [](const QString& path, bool executableBits) {
        Sandbox::writeFile(path, "#!/bin/sh\n");
        QFile::setPermissions(path, executableBits ? QFileDevice::ReadOwner | QFileDevice::ExeOwner : QFileDevice::ReadOwner);
    };
    place(local + QStringLiteral("sh"), true);
    place(node + QStringLiteral("zudev-node-tool"), true);
    place(local + QStringLiteral("zudev-not-executable"), false);
    // Folders normally carry execute bits too, so a lookup that tested only permissions would
    // accept this one.
    QDir().mkpath(local + QStringLiteral("zudev-folder"));
    place(Sandbox::temp() + QStringLiteral("/zudev-elsewhere"), true);

    struct Case {
        const char* name;
        std::optional<QString> found;
    };
    const Case cases[] = {
        {"sh", local + QStringLiteral("sh")}, // ahead of /usr/bin/sh
        {"zudev-node-tool", node + QStringLiteral("zudev-node-tool")},
        {"env", QStringLiteral("/usr/bin/env")},
        {"zudev-not-executable", std::nullopt},
        {"zudev-folder", std::nullopt},
        {"zudev-elsewhere", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(executable(QString::fromLatin1(c.name)), c.found);
    }
}

// GoogleTest picks this up by argument type to print results in failed comparisons. outputCut is
// not printed, so results differing only there look alike.
void PrintTo(const ShortRunResult& result, std::ostream* out)
{
    *out << "(" << result.status << ", \"" << result.output.toStdString() << "\")";
}

TEST(RunShortSeparate, KeepsStandardOutputAndErrorApart)
{
    const auto sh = [](const QString& script, double timeout = 10, const std::optional<QByteArray>& input = std::nullopt) {
        return runShortSeparate(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, std::nullopt, timeout, input);
    };
    // Order is kept within each stream but not between them: a, b, c, d written alternately come
    // back as "a\nc" and "b\nd".
    const struct {
        const char* name;
        QString script;
        std::optional<QByteArray> input;
        SeparateRunResult expected;
    } cases[] = {
        {"a notice beside the answer", "echo 'Warning: added' >&2; echo OK", {}, {0, "OK", "Warning: added"}},
        {"interleaved", "echo a; echo b >&2; echo c; echo d >&2; exit 3", {}, {3, "a\nc", "b\nd"}},
        {"input", "cat; echo .", QByteArray("in"), {0, "in.", ""}},
        // More than a pipe holds on the error side while output waits: neither stream may stall.
        {"large error stream", "head -c 200000 /dev/zero | tr '\\0' e >&2; echo done", {}, {0, "done", QString(200'000, u'e')}},
    };
    for (const auto& c : cases) EXPECT_EQ(sh(c.script, 10, c.input), c.expected) << c.name;

    const SeparateRunResult late = sh("echo early; sleep 5", 0.5);
    EXPECT_EQ(late.status, -1);
    // On a time-out the message takes the place of the error output; the text already written to
    // standard output is not checked.
    EXPECT_EQ(late.errorOutput, QStringLiteral("Délai dépassé pour sh."));
    EXPECT_EQ(runShortSeparate(QStringLiteral("/nonexistent/program"), {}, std::nullopt, 5).status, -1);
}
