/*
 * Finds the sub-agents of a Ravev thread on a remote machine and turns what is found into
 * SubagentUpdate values. The Python program walks the dated session folders, matches rollout files
 * to the parent thread and prints JSON lines. command() wraps that program in a shell command, and
 * update() reads its output back one line at a time, so the keys and status words the program
 * prints must stay in step with what update() accepts.
 */
#include "runtime/ravev/RemoteRavevRolloutScanner.h"

#include "runtime/Utilities.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Scans the folders of yesterday, today and tomorrow by the remote clock, since a session may be
// filed under a neighbouring date. A file's first line must end within 64 KiB to be read; failures
// are not cached, so a file still being written is tried again on the next scan. The status comes
// from the last 64 KiB, read backwards: the newest ending event wins, a cut or broken line is
// skipped, and no ending event means "running". An agent_path such as "a/b/review" gives the label
// "review"; otherwise the nickname serves, or null. In watch mode, select() is both the 1.25 s
// pause and the test for closed input.
const QString program = QStringLiteral(R"PY(import datetime, json, os, select, sys
root, parent, mode = sys.argv[1], sys.argv[2], sys.argv[3]
cache, printed = {}, {}
def metadata(path):
    if path in cache:
        return cache[path]
    try:
        with open(path, "rb") as f:
            head = f.read(65536)
        end = head.find(b"\n")
        if end < 0:
            return None
        first = json.loads(head[:end].decode("utf-8"))
    except Exception:
        return None
    if not isinstance(first, dict):
        return None
    payload = first.get("payload")
    if first.get("type") != "session_meta" or not isinstance(payload, dict):
        return None
    if len(cache) < 8192:
        cache[path] = payload
    return payload
def status(path):
    try:
        with open(path, "rb") as f:
            f.seek(0, 2)
            f.seek(max(0, f.tell() - 65536))
            tail = f.read()
    except OSError:
        return "running"
    for line in reversed(tail.split(b"\n")):
        try:
            event = json.loads(line.decode("utf-8"))
        except Exception:
            continue
        if not isinstance(event, dict):
            continue
        payload = event.get("payload")
        if event.get("type") != "event_msg" or not isinstance(payload, dict):
            continue
        kind = payload.get("type")
        if kind == "task_complete":
            return "completed"
        if kind in ("task_failed", "turn_aborted"):
            return "failed"
    return "running"
def scan():
    today = datetime.date.today()
    for offset in (-1, 0, 1):
        day = today + datetime.timedelta(days=offset)
        folder = os.path.join(root, "sessions", "%04d" % day.year, "%02d" % day.month, "%02d" % day.day)
        try:
            names = sorted(os.listdir(folder))
        except OSError:
            continue
        for name in names:
            if name.startswith(".") or not name.startswith("rollout-") or not name.endswith(".jsonl"):
                continue
            path = os.path.join(folder, name)
            meta = metadata(path)
            if not meta or meta.get("parent_thread_id") != parent:
                continue
            ident = meta.get("id")
            if not isinstance(ident, str) or not ident:
                continue
            agent_path, nickname = meta.get("agent_path"), meta.get("agent_nickname")
            if isinstance(agent_path, str) and agent_path:
                label = os.path.basename(agent_path)
            elif isinstance(nickname, str):
                label = nickname
            else:
                label = None
            state = status(path)
            if printed.get(ident) != (state, label):
                printed[ident] = (state, label)
                sys.stdout.write(json.dumps({"id": ident, "name": label, "status": state}) + "\n")
                sys.stdout.flush()
while True:
    scan()
    if mode != "watch":
        break
    readable, _, _ = select.select([sys.stdin], [], [], 1.25)
    if readable and not sys.stdin.buffer.read1(4096):
        break
)PY");
} // namespace

namespace RemoteRavevRolloutScanner {
// The order of the arguments must match sys.argv[1] to sys.argv[3] in the program: root, parent,
// mode. Quoting keeps the multi-line program a single word for the remote shell, and -u lets each
// line leave without waiting in a buffer.
QString command(const QString& profileDirectory, const QString& parentThreadID, bool watch)
{
    return QStringLiteral("python3 -u -c ") + shellQuoted(program) + u' ' + remotePathExpression(profileDirectory) +
           u' ' + shellQuoted(parentThreadID) + u' ' + (watch ? QStringLiteral("watch") : QStringLiteral("once"));
}

std::optional<SubagentUpdate> update(const QString& line)
{
    // Text that is not JSON, or is JSON but no object, gives an empty object here, so the checks
    // below reject it without a separate parse error.
    const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue status = object.value(QLatin1String("status"));
    if (!id.isString() || id.toString().isEmpty() || !status.isString()) return std::nullopt;
    // The words written by the program's status() must be raw texts of SubagentStatus; a line with
    // any other word is dropped whole.
    const std::optional<SubagentStatus> parsed = fromRawText<SubagentStatus>(status.toString());
    if (!parsed) return std::nullopt;
    const QJsonValue name = object.value(QLatin1String("name"));
    // A null name is kept as no name rather than as empty text: {"id":"a1","name":null,…} still
    // yields an update for a1.
    return SubagentUpdate{id.toString(), name.isString() ? std::optional(name.toString()) : std::nullopt, *parsed,
                          Provider::ravev};
}
} // namespace RemoteRavevRolloutScanner
