#include "runtime/Utilities.h"

#include "platform/FileNames.h"
#include "runtime/process/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <vector>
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
// after all of its descendants. Level by level on a list of its own: a program's processes can
// nest as deep as the system lets them.
void killProcessTree(pid_t root)
{
    if (::kill(root, SIGSTOP) != 0) return;
    std::vector<pid_t> stopped{root}; // each after its parent
    for (size_t i = 0; i < stopped.size(); ++i)
        for (const pid_t child : childProcessIDs(stopped[i]))
            if (::kill(child, SIGSTOP) == 0) stopped.push_back(child);
    for (auto it = stopped.crbegin(); it != stopped.crend(); ++it) ::kill(*it, SIGKILL);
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
    // Shared, not copied, when nothing is trimmed: a listing's output runs to megabytes.
    if (start == 0 && end == text.size()) return text;
    return text.sliced(start, end - start);
}

namespace {

// One short run, its standard error joined to its output or read on a pipe of its own.
struct CollectedRun {
    int status = 0;
    QByteArray output;
    QByteArray error;
    bool outputCut = false;
    bool timedOut = false;
    bool launched = true;
};

CollectedRun collectRun(const QString& program, const QStringList& arguments,
                        const std::optional<QProcessEnvironment>& environment, double timeout,
                        const std::optional<QByteArray>& input, qint64 outputLimit, bool separateError,
                        QString* launchError)
{
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(Seconds(std::max(0.0, timeout)));

    auto exit = std::make_shared<ExitReport>();
    ChildProcess::Launch launch{program, arguments, QString(), environment,
                                input ? ChildProcess::Input::pipe : ChildProcess::Input::nullDevice,
                                separateError ? ChildProcess::ErrorOutput::separate
                                              : ChildProcess::ErrorOutput::mergedWithOutput};
    auto child = ChildProcess::spawn(launch, [exit](int status) { exit->report(status); }, launchError);
    if (!child) return {-1, {}, {}, false, false, false};

    if (input) {
        std::thread([fd = child->input, bytes = *input]() mutable {
            ChildProcess::writeAll(fd, bytes.constData(), bytes.size());
            ChildProcess::closeDescriptor(fd);
        }).detach();
    }

    // The streams still open: output first, then the separate error stream when there is one.
    int streams[2] = {child->output, separateError ? child->error : -1};
    QByteArray* targets[2] = {nullptr, nullptr};
    CollectedRun run;
    targets[0] = &run.output;
    targets[1] = &run.error;
    const auto open = [&] { return streams[0] >= 0 || streams[1] >= 0; };
    const auto close = [&](int i) {
        ChildProcess::closeDescriptor(streams[i]);
        streams[i] = -1;
    };

    // Read until end of output, the time limit, or a short grace after the program's own end.
    std::optional<SteadyClock::time_point> exitSeen;
    char buffer[16384];
    while (open()) {
        if (!exitSeen && exit->current()) exitSeen = SteadyClock::now();
        const auto limit = exitSeen ? *exitSeen + std::chrono::duration_cast<SteadyClock::duration>(outputGraceAfterExit) : deadline;
        const auto now = SteadyClock::now();
        if (now >= limit) break;
        pollfd fds[3] = {{streams[0], POLLIN, 0}, {streams[1], POLLIN, 0}, {exit->eventFd, POLLIN, 0}};
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(limit - now).count();
        const int ready = ::poll(fds, exitSeen ? 2 : 3, static_cast<int>(std::min<long long>(waitMs, 60'000)));
        if (ready < 0 && errno != EINTR) break;
        bool cut = false;
        for (int i = 0; i < 2; ++i) {
            if (streams[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(streams[i], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                close(i);
                continue;
            }
            targets[i]->append(buffer, got);
            if (outputLimit > 0 && targets[i]->size() > outputLimit) cut = true;
        }
        if (cut) break;
    }

    run.outputCut = outputLimit > 0 && (run.output.size() > outputLimit || run.error.size() > outputLimit);
    std::optional<int> status = run.outputCut ? std::nullopt : exit->current();
    if (!open() && !status) status = exit->waitUntil(deadline);
    if (!status) {
        killProcessTree(child->pid);
        ::kill(-child->pid, SIGKILL); // descendants left behind by a parent that already exited
        // The streams end once every process holding them has died.
        const auto drainDeadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(drainAfterKill);
        while (open() && SteadyClock::now() < drainDeadline) {
            pollfd fds[2] = {{streams[0], POLLIN, 0}, {streams[1], POLLIN, 0}};
            const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(drainDeadline - SteadyClock::now()).count();
            if (::poll(fds, 2, static_cast<int>(std::max<long long>(waitMs, 0))) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (streams[i] < 0 || !fds[i].revents) continue;
                const ssize_t got = ::read(streams[i], buffer, sizeof buffer);
                if (got == 0 || (got < 0 && errno != EINTR)) close(i);
            }
        }
        exit->waitUntil(drainDeadline);
        for (int i = 0; i < 2; ++i) close(i);
        run.status = -1;
        run.timedOut = !run.outputCut;
        return run;
    }
    for (int i = 0; i < 2; ++i) close(i);
    run.status = *status;
    return run;
}

QString timeOutText(const QString& program)
{
    return QStringLiteral("Délai dépassé pour ") + fileName(program) + u'.';
}

// The output of a run that ended by itself: a failed run's output is its error message.
QString outputText(const CollectedRun& run, OutputText text)
{
    if (text == OutputText::fileNames && run.status == 0) return fileNameFromBytes(run.output);
    return trimmedLineBreaks(QString::fromUtf8(run.output));
}

QString cutText(const CollectedRun& run, qint64 outputLimit)
{
    return trimmedLineBreaks(QString::fromUtf8(run.output.first(std::min<qint64>(outputLimit, run.output.size()))));
}

} // namespace

ShortRunResult runShort(const QString& program, const QStringList& arguments,
                        const std::optional<QProcessEnvironment>& environment, double timeout,
                        const std::optional<QByteArray>& input, qint64 outputLimit, OutputText text)
{
    QString launchError;
    const CollectedRun run = collectRun(program, arguments, environment, timeout, input, outputLimit, false, &launchError);
    if (!run.launched) return {-1, launchError};
    if (run.outputCut) return {-1, cutText(run, outputLimit), true};
    if (run.timedOut) return {-1, timeOutText(program)};
    return {run.status, outputText(run, text)};
}

SeparateRunResult runShortSeparate(const QString& program, const QStringList& arguments,
                                   const std::optional<QProcessEnvironment>& environment, double timeout,
                                   const std::optional<QByteArray>& input, qint64 outputLimit, OutputText text)
{
    QString launchError;
    const CollectedRun run = collectRun(program, arguments, environment, timeout, input, outputLimit, true, &launchError);
    if (!run.launched) return {-1, QString(), launchError};
    const QString errors = trimmedLineBreaks(QString::fromUtf8(run.error));
    if (run.outputCut) return {-1, cutText(run, outputLimit), errors, true};
    if (run.timedOut) return {-1, QString(), timeOutText(program)};
    return {run.status, outputText(run, text), errors};
}

QStringList executableFolders()
{
    const QString home = QDir::homePath();
    return {home + QStringLiteral("/.local/bin"), home + QStringLiteral("/.local/nodejs/bin"),
            QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")};
}

std::optional<QString> executable(const QString& name)
{
    for (const QString& folder : executableFolders()) {
        const QFileInfo candidate(folder + u'/' + name);
        if (candidate.isFile() && candidate.isExecutable()) return candidate.filePath();
    }
    return std::nullopt;
}
