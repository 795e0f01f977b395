// libFuzzer target for the line counts of a working tree's changes: two `git diff --numstat -z`
// outputs (staged and unstaged, summed as for a folder without a commit) and the untracked count
// script's output, then their totals.
//
// The input's parts are separated by U+0001. The status rows are the paths of the first part's
// records and one untracked file; the totals count each row and are exact only when every one
// has counts, the untracked file's coming from the third part.

#include "../src/code/workspace/ChangeStats.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList parts = input.split(QChar(1));
    const QString staged = parts.value(0);

    QList<ChangedFile> files;
    forEachNumstatRecord(staged, [&](const QString& path, QStringView, QStringView) {
        files << ChangedFile{QStringLiteral("M "), path, {}, {}, {}, {}};
    });
    files << ChangedFile{QStringLiteral("??"), QStringLiteral("untracked"), {}, {}, {}, {}};

    LineCountMap counts = parseGitNumstatZeroTerminated(staged);
    addLineCounts(counts, parseGitNumstatZeroTerminated(parts.value(1)));
    addUntrackedCounts(parts.value(2), counts);
    const CodeChangeSummary summary = summarizeLineCounts(counts, files);
    FUZZ_CHECK(summary.files == files.size());
    if (summary.exact) FUZZ_CHECK(counts.contains(QStringLiteral("untracked")));
    return 0;
}
