// libFuzzer target for the inline Markdown of agent text (emphasis, code spans, links).
//
// The input is one block's text. The text shown is no longer than it, its runs lie inside it in
// order without overlapping, and a run's link is only ever an address that a click opens.

#include "../src/app/ExternalUrlOpener.h"
#include "../src/window/transcript/MessageMarkdownInline.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString source = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const InlineText result = parseInlineMarkdown(source);
    FUZZ_CHECK(result.text.size() <= source.size());
    qsizetype end = 0;
    for (const InlineRun& run : result.runs) {
        FUZZ_CHECK(run.start >= end && run.length > 0 && run.start + run.length <= result.text.size());
        end = run.start + run.length;
        // Read as LinkOpener::open reads a clicked link.
        if (!run.link.isEmpty()) FUZZ_CHECK(isOpenableLink(QUrl(run.link, QUrl::TolerantMode)));
    }
    return 0;
}
