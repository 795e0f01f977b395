// libFuzzer target for git grep's "path NUL line NUL text" records of a content search.
//
// The whole input is the search's output. Every hit has a non-empty path and a snippet, each a
// piece of the output without a line feed, and a line numbered from 1 as git numbers them.

#include "../src/code/workspace/CodeSearch.h"
#include "FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const CodeSearchHit& hit : parseCodeSearchHits(output)) {
        FUZZ_CHECK(!hit.path.isEmpty() && !hit.path.contains(QChar(0)) && output.contains(hit.path));
        FUZZ_CHECK(!hit.snippet.contains(u'\n') && output.contains(hit.snippet));
        FUZZ_CHECK(hit.line >= 1);
        const ChangedFile row = searchRow(hit);
        FUZZ_CHECK(row.path == hit.path && row.line == hit.line && row.snippet == hit.snippet);
    }
    return 0;
}
