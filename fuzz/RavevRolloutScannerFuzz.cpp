// libFuzzer target for reading the Ravev agent's rollout files.
//
// The input, with repeats (RepeatedBytes.h) so that a file can outgrow the windows read at its
// head and tail, is one rollout file in today's folder of a scratch profile; each run gets a file
// of its own, as the scanner caches what it read by path. A file gives at most one sub-agent,
// completed when its last line, inside the tail window, is a whole end event.

#include "../src/runtime/ravev/RavevRolloutScanner.h"
#include "FuzzCheck.h"
#include "RepeatedBytes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
const Date now{1'800'000'000.0};
const QString parent = QStringLiteral("P-1");

struct Profile {
    QTemporaryDir root;
    QString folder;
    qint64 runs = 0;

    Profile()
    {
        const QDate today = QDateTime::fromMSecsSinceEpoch(now.millisecondsSince1970()).toLocalTime().date();
        folder = root.path() + QStringLiteral("/sessions/") + today.toString(QStringLiteral("yyyy/MM/dd"));
        QDir().mkpath(folder);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Profile profile;
    const QByteArray contents = repeatedBytes(data, size, qsizetype(160) << 10);
    const QString path = profile.folder + QStringLiteral("/rollout-%1.jsonl").arg(++profile.runs);
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
    file.close();

    const QList<SubagentUpdate> updates = RavevRolloutScanner::scan(profile.root.path(), parent, now);
    FUZZ_CHECK(updates.size() <= 1);
    if (!updates.isEmpty()) {
        FUZZ_CHECK(updates.first().provider == Provider::ravev);
        // A last line inside the tail window that is a whole end event decides the status.
        const QByteArray trimmed = contents.trimmed();
        const qsizetype start = trimmed.lastIndexOf('\n') + 1;
        const QJsonObject last = QJsonDocument::fromJson(trimmed.sliced(start)).object();
        if (start > 0 && start >= contents.size() - 65536 && last.value(QLatin1String("type")) == QLatin1String("event_msg") &&
            last.value(QLatin1String("payload")).toObject().value(QLatin1String("type")) == QLatin1String("task_complete"))
            FUZZ_CHECK(updates.first().status == SubagentStatus::completed);
    }
    QFile::remove(path);
    return 0;
}
