// The OpenRouter catalogue as the settings tab and the accounts get it:
// - three pages of a 1,200-model catalogue decoded, filtered for tools and merged with the
//   featured models, as after the last byte of a load (at most 20 ms in all);
// - the settings tab's family and search filter over that catalogue, as at each keystroke
//   (at most 1 ms).
#include "runtime/openrouter/OpenRouterSupport.h"
#include "settings/openrouter/OpenRouterSettingsView.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>

namespace {
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "OpenRouterBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// A page as the service sends it: ids by vendor, names, modalities, a few parameters each.
QByteArray page(int first, int count)
{
    static const char* vendors[] = {"deepseek", "google", "moonshotai", "openai", "mistralai", "qwen", "meta-llama"};
    QJsonArray data;
    for (int i = first; i < first + count; ++i) {
        const QString vendor = QString::fromLatin1(vendors[i % 7]);
        QJsonArray parameters{"temperature", "top_p", "max_tokens"};
        if (i % 10 != 9) parameters.append("tools");
        if (i % 3 == 0) parameters.append("reasoning");
        data.append(QJsonObject{
            {"id", vendor + QString::fromLatin1(vendor == QLatin1String("google") ? "/gemini-%1" : "/model-%1").arg(i)},
            {"name", vendor + QStringLiteral(" Modèle %1 — édition longue").arg(i)},
            {"description", QString(400, u'd')},
            {"context_length", 131072},
            {"architecture", QJsonObject{{"input_modalities", QJsonArray{"text"}}, {"output_modalities", QJsonArray{"text"}}}},
            {"pricing", QJsonObject{{"prompt", "0.0000002"}, {"completion", "0.0000008"}}},
            {"supported_parameters", parameters}});
    }
    return QJsonDocument(QJsonObject{{"data", data}}).toJson(QJsonDocument::Compact);
}

void CatalogueDecodeAndFilter(benchmark::State& state)
{
    const QList<QByteArray> pages{page(0, 500), page(500, 500), page(1000, 200)};
    for (auto _ : state) {
        QList<OpenRouterCatalogEntry> entries;
        for (const QByteArray& body : pages) entries.append(*OpenRouterAPI::decodeCatalogPage(body));
        benchmark::DoNotOptimize(OpenRouterAPI::featuredMerge(OpenRouterAPI::toolOptions(entries)));
    }
    state.SetLabel("1,200 entries in three pages; target at most 20 ms");
}
BENCHMARK(CatalogueDecodeAndFilter)->Unit(benchmark::kMillisecond);

void FamilySearchKeystroke(benchmark::State& state)
{
    application();
    QList<OpenRouterCatalogEntry> entries;
    for (const QByteArray& body : {page(0, 500), page(500, 500), page(1000, 200)})
        entries.append(*OpenRouterAPI::decodeCatalogPage(body));
    OpenRouterSettingsViewState tab;
    tab.setCatalogForTesting(OpenRouterAPI::featuredMerge(OpenRouterAPI::toolOptions(entries)));
    tab.selectFamily("Gemini");
    const QStringList queries{"g", "ge", "gem", "gemi", "gemin", "gemini-1", "ÉDITION"};
    qsizetype i = 0;
    for (auto _ : state) {
        tab.setQuery(queries[i++ % queries.size()]);
        benchmark::DoNotOptimize(tab.familyModels());
    }
    state.SetLabel("1,081 models; target at most 1 ms");
}
BENCHMARK(FamilySearchKeystroke)->Unit(benchmark::kMicrosecond);
} // namespace
