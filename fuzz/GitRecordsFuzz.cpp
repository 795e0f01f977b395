// libFuzzer target for the NUL-separated records of `git status --porcelain=v1 -z` and
// `git diff --numstat -z`.
//
// The whole input is git's output, read both ways. A status entry is two characters of status
// and a non-empty path taken from one record; a numstat record hands a non-empty path and two
// count fields without a tab or NUL, all of them pieces of the output. Read as a failed run's
// words, the output is shown as it is or as one of the app's own messages.

#include "../src/code/workspace/GitRecords.h"
#include "../src/runtime/OwnGit.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    const QList<GitStatusEntry> entries = parseGitStatusEntries(output);
    for (const GitStatusEntry& entry : entries) {
        FUZZ_CHECK(!entry.status.isEmpty() && !entry.path.isEmpty());
        FUZZ_CHECK(!entry.status.contains(QChar(0)) && !entry.path.contains(QChar(0)));
        FUZZ_CHECK(output.contains(entry.status) && output.contains(entry.path));
    }

    qsizetype records = 0;
    forEachNumstatRecord(output, [&](const QString& path, QStringView added, QStringView deleted) {
        ++records;
        FUZZ_CHECK(!path.isEmpty() && !path.contains(QChar(0)) && output.contains(path));
        FUZZ_CHECK(!added.contains(u'\t') && !deleted.contains(u'\t'));
        FUZZ_CHECK(!added.contains(QChar(0)) && !deleted.contains(QChar(0)));
    });
    const LineCountMap counts = parseGitNumstatZeroTerminated(output);
    FUZZ_CHECK(counts.size() <= records);

    const QString readable = readableGitFailure(output, QStringLiteral("/p"));
    FUZZ_CHECK(readable == output || readable == u"Dossier introuvable : /p" || readable.startsWith(u"Dépôt Git refusé : ")
               || readable.startsWith(u"Git refuse d’ouvrir ce dépôt : "));
    return 0;
}
