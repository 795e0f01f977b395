#pragma once

#include "platform/ProcessIdentity.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

// The one way Zudev starts outside programs: posix_spawn with close-on-exec pipes, every child
// leading its own process group with SIGPIPE back to its default, reaped by one thread.
// QProcess is not used: its channels close at exit and would drop output that a descendant
// still writes, and it cannot signal a child's whole group.
namespace ChildProcess {

enum class Input { nullDevice, pipe };
enum class ErrorOutput { separate, mergedWithOutput };
// nullDevice: standard output and error both go to /dev/null (a child nobody reads, such as a tunnel).
enum class Output { pipe, nullDevice };

struct Launch {
    QString program; // absolute path; run as it is, without a search path
    QStringList arguments;
    QString directory; // "/" when empty
    // The child's complete environment; absent = this process's own.
    std::optional<QProcessEnvironment> environment;
    Input input = Input::nullDevice;
    ErrorOutput errorOutput = ErrorOutput::separate;
    Output output = Output::pipe;
};

// A started child. The descriptors belong to the caller, who closes them.
struct Child {
    pid_t pid = -1;  // also the id of its process group
    int input = -1;  // writing end of its standard input, or -1 for /dev/null
    int output = -1; // reading end of its standard output, or -1 for /dev/null
    int error = -1;  // reading end of its standard error, or -1 when merged into output or /dev/null
};

// Texts for a child's argv or envp, made before the child is started (nothing may be allocated
// between a fork and the exec), alive as long as the object.
class CStrings {
public:
    explicit CStrings(const QStringList& texts);
    char* const* data() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char*> m_pointers;
};

// Starts the child and hands it to the reaper, which calls `exited` on its own thread with the
// termination status (exit code, or the number of the signal that ended it) once the child has
// been reaped. Returns nothing, with `error` set to the system's text, when the launch fails;
// `exited` is then never called.
std::optional<Child> spawn(const Launch& launch, std::function<void(int status)> exited, QString* error);

// Hands a child started some other way (a terminal's) to the reaper, which calls `exited` on its
// own thread with the termination status once the child has been reaped.
void watch(pid_t pid, std::function<void(int status)> exited);

// Sends `signal` to every process of `group` after `seconds`, unless the group is empty by then.
void signalGroupLater(pid_t group, int signal, double seconds);

// Ends what is left of a process group that this process does not watch (one an earlier run of
// the application started): SIGTERM to the group of `leader`, SIGKILL after `graceSeconds` if its
// leader is still there, then a short wait for it to go. Nothing is sent unless the leader is
// still the recorded process (same start time), so a reused id is never hit. Blocks the calling
// thread: never call it on the main thread. Whether the leader is gone at the end.
bool endStaleGroup(const ProcessIdentity& leader, double graceSeconds);

// Writes all bytes, repeating interrupted and partial writes; false on any failure
// (a closed pipe included).
bool writeAll(int fd, const char* data, qint64 size);
void closeDescriptor(int& fd);

// Types `bytes` on a thread of its own, one byte every 6 ms and then a carriage return, while
// `stillThere` holds: a login prompt in terminal mode reads keys, and drops a pasted block.
void typeLine(QByteArray bytes, std::function<bool()> stillThere, std::function<void(const char*, qsizetype)> write);

} // namespace ChildProcess
