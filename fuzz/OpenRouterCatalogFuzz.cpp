// libFuzzer target for one page of OpenRouter's model catalogue, as the service sends it.
//
// A page that decodes gives picker options only for entries that take tools, each under its own
// id and name; merging the featured models puts them first and keeps every id once.

#include "../src/runtime/openrouter/OpenRouterSupport.h"
#include "FuzzCheck.h"

#include <QSet>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QList<OpenRouterCatalogEntry>> page = OpenRouterAPI::decodeCatalogPage(body);
    if (!page) return 0;

    const QList<ModelOption> options = OpenRouterAPI::toolOptions(*page);
    FUZZ_CHECK(options.size() <= page->size());
    qsizetype next = 0;
    for (const ModelOption& option : options) {
        // Options keep the page's order, each from an entry that lists "tools".
        const auto takesTools = [](const OpenRouterCatalogEntry& entry) {
            return entry.supportedParameters && entry.supportedParameters->contains(QStringLiteral("tools"));
        };
        while (next < page->size()
               && (page->at(next).id != option.id || page->at(next).name != option.name || !takesTools(page->at(next))))
            ++next;
        FUZZ_CHECK(next < page->size());
        ++next;
        FUZZ_CHECK(!option.isDefault);
    }

    const QList<ModelOption> merged = OpenRouterAPI::featuredMerge(options);
    const QList<ModelOption>& featured = OpenRouterSupport::featuredModels();
    FUZZ_CHECK(merged.size() >= featured.size());
    QSet<QString> ids;
    for (qsizetype i = 0; i < merged.size(); ++i) {
        FUZZ_CHECK(!ids.contains(merged[i].id));
        ids.insert(merged[i].id);
        if (i < featured.size()) {
            FUZZ_CHECK(merged[i].id == featured[i].id);
            FUZZ_CHECK(merged[i].isDefault == featured[i].isDefault);
        } else {
            FUZZ_CHECK(!merged[i].isDefault);
        }
    }
    for (const ModelOption& option : options) FUZZ_CHECK(ids.contains(option.id));
    return 0;
}
