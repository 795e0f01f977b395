#include "runtime/Utilities.h"

#include "runtime/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// How long a finished program's output may stay open (a descendant holding it) before the
// real status is returned without the rest.
constexpr Seconds outputGraceAfterExit{1.0};
constexpr Seconds drainAfterKill{1.0};

// The reaper's report of the child's end, waitable on a descriptor and on a condition.
struct ExitReport {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int> status;
    int eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    ~ExitReport() { ::close(eventFd); }

    void report(int value)
    {
        {
            const std::lock_guard lock(mutex);
            status = value;
        }
        changed.notify_all();
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
    }
    std::optional<int> current()
    {
        const std::lock_guard lock(mutex);
        return status;
    }
    std::optional<int> waitUntil(SteadyClock::time_point deadline)
    {
        std::unique_lock lock(mutex);
        changed.wait_until(lock, deadline, [&] { return status.has_value(); });
        return status;
    }
};

// Direct children of `pid`. The kernel's per-task "children" lists are used when it keeps them;
// otherwise every process's parent is read from /proc.
QList<pid_t> childProcessIDs(pid_t pid)
{
    QList<pid_t> children;
    const QString taskFolder = QStringLiteral("/proc/%1/task").arg(pid);
    bool kernelLists = false;
    for (const QString& task : QDir(taskFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(taskFolder + u'/' + task + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly)) continue;
        kernelLists = true;
        for (const QByteArray& word : file.readAll().split(' '))
            if (const int id = word.trimmed().toInt(); id > 0) children.append(id);
    }
    if (kernelLists) return children;

    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const int id = entry.toInt(&numeric);
        if (!numeric || id <= 0) continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (name) state ppid …": the name may hold spaces and parentheses, so read after the last ')'.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == pid) children.append(id);
    }
    return children;
}

// Stops each process before listing its children, so none can start more, and kills it only
// after all of its descendants.
void killProcessTree(pid_t pid)
{
    if (::kill(pid, SIGSTOP) != 0) return;
    for (const pid_t child : childProcessIDs(pid)) killProcessTree(child);
    ::kill(pid, SIGKILL);
}

QString fileName(const QString& program)
{
    const qsizetype slash = program.lastIndexOf(u'/');
    return slash < 0 ? program : program.sliced(slash + 1);
}

} // namespace

static bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString trimmedLineBreaks(const QString& text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && isLineBreak(text[start])) ++start;
    while (end > start && isLineBreak(text[end - 1])) --end;
    return text.sliced(start, end - start);
}

ShortRunResult runShort(const QString& program, const QStringList& arguments,
                        const std::optional<QProcessEnvironment>& environment, double timeout,
                        const std::optional<QByteArray>& input, qint64 outputLimit)
{
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(Seconds(std::max(0.0, timeout)));

    auto exit = std::make_shared<ExitReport>();
    ChildProcess::Launch launch{program, arguments, QString(), environment,
                                input ? ChildProcess::Input::pipe : ChildProcess::Input::nullDevice,
                                ChildProcess::ErrorOutput::mergedWithOutput};
    QString launchError;
    auto child = ChildProcess::spawn(launch, [exit](int status) { exit->report(status); }, &launchError);
    if (!child) return {-1, launchError};

    if (input) {
        std::thread([fd = child->input, bytes = *input]() mutable {
            ChildProcess::writeAll(fd, bytes.constData(), bytes.size());
            ChildProcess::closeDescriptor(fd);
        }).detach();
    }

    // Read until end of output, the time limit, or a short grace after the program's own end.
    QByteArray output;
    bool endOfOutput = false;
    std::optional<SteadyClock::time_point> exitSeen;
    char buffer[16384];
    for (;;) {
        if (!exitSeen && exit->current()) exitSeen = SteadyClock::now();
        const auto limit = exitSeen ? *exitSeen + std::chrono::duration_cast<SteadyClock::duration>(outputGraceAfterExit) : deadline;
        const auto now = SteadyClock::now();
        if (now >= limit) break;
        pollfd fds[2] = {{child->output, POLLIN, 0}, {exit->eventFd, POLLIN, 0}};
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(limit - now).count();
        const int ready = ::poll(fds, exitSeen ? 1 : 2, static_cast<int>(std::min<long long>(waitMs, 60'000)));
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::read(child->output, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                endOfOutput = true;
                break;
            }
            output.append(buffer, got);
            if (outputLimit > 0 && output.size() > outputLimit) break;
        }
    }

    const bool outputCut = outputLimit > 0 && output.size() > outputLimit;
    std::optional<int> status = outputCut ? std::nullopt : exit->current();
    if (endOfOutput && !status) status = exit->waitUntil(deadline);
    if (!status) {
        killProcessTree(child->pid);
        ::kill(-child->pid, SIGKILL); // descendants left behind by a parent that already exited
        // The output ends once every process holding it has died.
        const auto drainDeadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(drainAfterKill);
        while (!endOfOutput && SteadyClock::now() < drainDeadline) {
            pollfd fd{child->output, POLLIN, 0};
            const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(drainDeadline - SteadyClock::now()).count();
            if (::poll(&fd, 1, static_cast<int>(std::max<long long>(waitMs, 0))) <= 0) continue;
            const ssize_t got = ::read(child->output, buffer, sizeof buffer);
            endOfOutput = got == 0 || (got < 0 && errno != EINTR);
        }
        exit->waitUntil(drainDeadline);
        ChildProcess::closeDescriptor(child->output);
        if (outputCut) return {-1, trimmedLineBreaks(QString::fromUtf8(output.first(outputLimit))), true};
        return {-1, QStringLiteral("Délai dépassé pour ") + fileName(program) + u'.'};
    }
    ChildProcess::closeDescriptor(child->output);
    return {*status, trimmedLineBreaks(QString::fromUtf8(output))};
}

std::optional<QString> executable(const QString& name)
{
    const QString home = QDir::homePath();
    const QStringList folders{home + QStringLiteral("/.local/bin/"), home + QStringLiteral("/.local/nodejs/bin/"),
                              QStringLiteral("/opt/homebrew/bin/"), QStringLiteral("/usr/local/bin/"),
                              QStringLiteral("/usr/bin/")};
    for (const QString& folder : folders) {
        const QFileInfo candidate(folder + name);
        if (candidate.isFile() && candidate.isExecutable()) return candidate.filePath();
    }
    return std::nullopt;
}
