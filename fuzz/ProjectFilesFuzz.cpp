// libFuzzer target for a project's file listing (NUL-separated paths) and the tree made of it.
//
// The input's first byte is how many rows a large listing's first screen asks for; the rest is
// the listing. Each path is a non-empty piece of the listing, read alike in one go and as listed
// files. The tree holds every listed file once, and the names down to a file spell its path
// (leading slashes dropped); its rows go depth first; a first screen is exactly the whole tree's
// first rows; each id finds its first row and file.

#include "../src/code/workspace/ProjectFiles.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <cstdint>

namespace {

bool sameRow(const FlatFileTreeRow& a, const FlatFileTreeRow& b)
{
    return a.id() == b.id() && a.node().name == b.node().name && a.depth == b.depth
        && a.node().isFolder() == b.node().isFolder();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const qsizetype firstRows = data[0];
    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const QStringList paths = parseProjectFilePaths(output);
    for (const QString& path : paths) FUZZ_CHECK(!path.isEmpty() && !path.contains(QChar(0)) && output.contains(path));
    const QList<ChangedFile> files = listedFiles(output);
    FUZZ_CHECK(files.size() == paths.size());
    for (qsizetype i = 0; i < files.size(); ++i) FUZZ_CHECK(files[i].path == paths[i] && files[i].status.isEmpty());

    const ProjectFileIndex index = ProjectFileIndex::of(files);
    const QList<FlatFileTreeRow>& rows = index.expandedRows;
    QStringList treeFiles;
    QStringList folders; // names from the top down to the current row
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const FlatFileTreeRow& row = rows[i];
        // Only a folder's row is followed by a deeper one.
        FUZZ_CHECK(row.depth >= 0 && row.depth <= folders.size());
        folders.resize(row.depth);
        if (row.node().isFolder()) {
            folders.append(row.node().name);
            continue;
        }
        const QString& path = row.node().file->path;
        treeFiles.append(path);
        qsizetype skip = 0;
        while (skip < path.size() && path[skip] == u'/') ++skip;
        FUZZ_CHECK((folders + QStringList{row.node().name}).join(u'/') == path.sliced(skip));
    }
    QStringList listed = paths;
    std::sort(listed.begin(), listed.end());
    std::sort(treeFiles.begin(), treeFiles.end());
    FUZZ_CHECK(treeFiles == listed);

    FUZZ_CHECK(index.expandedTree.size() == rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const qsizetype first = index.expandedTree.rowOf(rows[i].id());
        FUZZ_CHECK(first >= 0 && first <= i && rows[first].id() == rows[i].id());
    }
    for (auto it = index.fileByID.cbegin(); it != index.fileByID.cend(); ++it) {
        FUZZ_CHECK(index.files.at(it.value()).id() == it.key());
        for (qsizetype i = 0; i < it.value(); ++i) FUZZ_CHECK(index.files[i].id() != it.key());
    }

    const ProjectFileIndex start = ProjectFileIndex::firstRowsOf(output, firstRows);
    FUZZ_CHECK(start.partial);
    FUZZ_CHECK(start.expandedRows.size() == std::min(firstRows, rows.size()));
    for (qsizetype i = 0; i < start.expandedRows.size(); ++i) FUZZ_CHECK(sameRow(start.expandedRows[i], rows[i]));
    return 0;
}
