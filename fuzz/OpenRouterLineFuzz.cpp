// libFuzzer target for the typed JSON lines the OpenRouter agent script writes while it relays
// the model's streamed answer.
//
// The input is one line. A line gives an event or an error text, never both; timeline titles
// and details stay within their limits, and a final answer is never empty.

#include "../src/platform/Graphemes.h"
#include "../src/runtime/openrouter/OpenRouterLines.h"
#include "../src/runtime/ravev/RavevEventMapping.h"
#include "FuzzCheck.h"

#include <QJsonDocument>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) return 0;
    const OpenRouterLine line = readOpenRouterLine(document.object());
    FUZZ_CHECK(!(line.event && line.errorText));
    if (!line.event) return 0;
    if (const auto* timeline = std::get_if<RuntimeEvents::Timeline>(&*line.event)) {
        const ActivityTimelineEvent& event = timeline->event;
        if (event.kind == ActivityTimelineEvent::Kind::message)
            FUZZ_CHECK(characterCount(event.title) <= timelineTitleLimit && !event.title.contains(u'\n'));
        if (event.detail) FUZZ_CHECK(characterCount(*event.detail) <= openRouterDetailLimit + 1);
    } else if (const auto* final = std::get_if<RuntimeEvents::FinalCandidate>(&*line.event)) {
        FUZZ_CHECK(!final->text.isEmpty());
    }
    return 0;
}
