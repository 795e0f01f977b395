/*
 * Finds the sub-agents of a session by walking a few day folders of rollout files and keeping
 * those whose first line names the given parent thread. Each matching file then has its tail read
 * for the last end event, which decides between completed, failed and still running. First lines
 * are cached across calls behind a mutex, because they are asked for again at every scan, while
 * the tail is read afresh each time since a running agent keeps appending to it.
 */
#include "runtime/ravev/RavevRolloutScanner.h"

#include <QCache>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <algorithm>

namespace {
constexpr qint64 window = 65536;

// An entry holds only while both size and date equal the file's; any append makes it stale.
struct RolloutMetadataBox {
    qint64 size = 0;
    QDateTime modifiedAt;
    QJsonObject metadata;
};

// Guards metadataCache(). Even a lookup needs it, because QCache reorders its entries when one is
// read, and an entry may be deleted by another thread's insert.
QMutex cacheLock;
QCache<QString, RolloutMetadataBox>& metadataCache()
{
    // Each entry costs the default 1, so the limit is 4096 files; beyond that the least recently
    // used go first.
    static QCache<QString, RolloutMetadataBox> cache(4096);
    return cache;
}

std::optional<QJsonObject> firstMetadata(const QString& path)
{
    const QFileInfo info(path);
    const bool known = info.exists() && info.lastModified().isValid();
    if (known) {
        QMutexLocker locker(&cacheLock);
        // The cache owns the box, so its metadata is copied out while the lock is still held.
        if (const RolloutMetadataBox* box = metadataCache().object(path))
            if (box->size == info.size() && box->modifiedAt == info.lastModified()) return box->metadata;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray head = file.read(window);
    const qsizetype end = head.indexOf('\n');
    // A first line still being written (or longer than the window) tells nothing yet.
    if (end < 0) return std::nullopt;
    // Malformed JSON gives an empty object, which then fails the type test below.
    const QJsonObject first = QJsonDocument::fromJson(head.left(end)).object();
    const QJsonValue payload = first.value(QLatin1String("payload"));
    if (first.value(QLatin1String("type")) != QLatin1String("session_meta") || !payload.isObject()) return std::nullopt;
    if (known) {
        QMutexLocker locker(&cacheLock);
        // The cache takes ownership of the box. Only successes are stored, so a file whose first
        // line is unfinished is read again at the next scan.
        metadataCache().insert(path, new RolloutMetadataBox{info.size(), info.lastModified(), payload.toObject()});
    }
    return payload.toObject();
}

std::optional<SubagentStatus> terminalStatus(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 length = file.size();
    // A 100000-byte file is read from byte 34464; a file shorter than the window would give a
    // negative offset, hence the floor of 0.
    if (!file.seek(std::max<qint64>(0, length - window))) return std::nullopt;
    const QByteArray tail = file.readAll();
    // The window may start inside a multi-byte character, and a later scan of a finished file
    // starts there again: only the line it cuts is no text, and its parse fails like any other's.
    const QList<QByteArray> lines = tail.split('\n');
    // Walked from the end so that the latest end event wins over earlier ones in the same window.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->isEmpty()) continue;
        const QJsonObject object = QJsonDocument::fromJson(*line).object();
        if (object.value(QLatin1String("type")) != QLatin1String("event_msg")) continue;
        const QJsonValue type = object.value(QLatin1String("payload")).toObject().value(QLatin1String("type"));
        if (!type.isString()) continue;
        if (type == QLatin1String("task_complete")) return SubagentStatus::completed;
        if (type == QLatin1String("task_failed") || type == QLatin1String("turn_aborted")) return SubagentStatus::failed;
    }
    return std::nullopt;
}
} // namespace

namespace RavevRolloutScanner {
QList<SubagentUpdate> scan(const QString& profileDirectory, const QString& parentThreadID, Date now)
{
    const QString sessions = profileDirectory + QStringLiteral("/sessions/");
    const QDate today = QDateTime::fromMSecsSinceEpoch(now.millisecondsSince1970()).toLocalTime().date();
    QList<SubagentUpdate> updates;
    // Neighbouring days are included because a session running across midnight has files in two
    // folders. On 1 March 2025 these are 2025/02/28, 2025/03/01 and 2025/03/02; a missing folder
    // simply lists nothing.
    for (int offset : {-1, 0, 1}) {
        const QDir day(sessions + today.addDays(offset).toString(QStringLiteral("yyyy/MM/dd")));
        for (const QFileInfo& entry : day.entryInfoList(QDir::Files, QDir::Name)) {
            if (!entry.fileName().startsWith(QLatin1String("rollout-")) || entry.suffix() != QLatin1String("jsonl"))
                continue;
            const std::optional<QJsonObject> metadata = firstMetadata(entry.filePath());
            if (!metadata) continue;
            const QJsonValue parent = metadata->value(QLatin1String("parent_thread_id"));
            const QJsonValue id = metadata->value(QLatin1String("id"));
            if (!parent.isString() || parent.toString() != parentThreadID || !id.isString()) continue;
            std::optional<QString> name;
            const QJsonValue agentPath = metadata->value(QLatin1String("agent_path"));
            const QJsonValue nickname = metadata->value(QLatin1String("agent_nickname"));
            // The last part of the agent path is preferred: "/root/tests" gives "tests". The
            // nickname serves only when that path is missing or empty.
            if (agentPath.isString() && !agentPath.toString().isEmpty())
                name = QFileInfo(agentPath.toString()).fileName();
            else if (nickname.isString())
                name = nickname.toString();
            updates.append(SubagentUpdate{id.toString(), name,
                                          terminalStatus(entry.filePath()).value_or(SubagentStatus::running),
                                          Provider::ravev});
        }
    }
    // Stable, so files sharing an id stay in folder and name order.
    std::stable_sort(updates.begin(), updates.end(),
                     [](const SubagentUpdate& a, const SubagentUpdate& b) { return a.id < b.id; });
    return updates;
}
} // namespace RavevRolloutScanner
