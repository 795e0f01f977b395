/*
 * Exercises the OpenRouter model catalogue and key check against a loopback server that records
 * requests and replays scripted answers. A catalogue read fetches pages until one comes up short
 * or the page limit is reached, keeps the models with tools and merges them behind the two
 * featured ones; the tests cover that path as a whole and its decoding, filtering and merging
 * steps alone. Failures are compared by their error texts, which pins the kind of error that a
 * status, bad body, excessive size or lost connection becomes. The server must exist before a call
 * that expects an answer, as the calls take no address.
 */
#include "platform/Cancellation.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "runtime/process/BlockingHttp.h"
#include "support/Checks.h"
#include "support/LoopbackOpenRouter.h"
#include "support/PeakMemory.h"

#include <QJsonArray>
#include <QThread>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <thread>

namespace {
const QString key = QStringLiteral("sk-or-v1-loopback-catalogue-0123");

// The default parameters let an entry through the tool filter, so a test has to override them to
// have it dropped.
QJsonObject entry(const QString& id, const QStringList& parameters = {"tools"})
{
    return {{"id", id}, {"name", "Name of " + id}, {"supported_parameters", QJsonArray::fromStringList(parameters)}};
}

// The IDs are distinct and none is a featured one, so the merged list is exactly two longer than
// the number of entries read.
QJsonArray entries(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i) list.append(entry(QStringLiteral("vendor/m-%1").arg(i)));
    return list;
}

// Covers all catalogue requests since the server was created, in the order it recorded them. A
// caller interested in one round must skip those of earlier rounds.
QStringList offsets(const LoopbackOpenRouter& api)
{
    QStringList result;
    for (const QJsonObject& request : api.requests("GET", "models"))
        result.append(QUrlQuery(QUrl(request.value("path").toString()).query()).queryItemValue("offset"));
    return result;
}
} // namespace

TEST(OpenRouterAPI, ReadsTheCatalogueInPagesOfFiveHundred)
{
    LoopbackOpenRouter api; // 1,200 synthetic models, every tenth without tools
    const QList<ModelOption> models = OpenRouterAPI::models(key);

    // 1,200 entries fill two pages and leave a short third one, which ends the reading. The
    // offsets are therefore 0, 500 and 1000.
    const QList<QJsonObject> requests = api.requests("GET", "models");
    ASSERT_EQ(requests.size(), 3);
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(requests[page].value("path").toString(),
                  QStringLiteral("/api/v1/models?supported_parameters=tools&input_modalities=text&output_modalities=text"
                                 "&sort=top-week&limit=500&offset=%1")
                      .arg(page * 500));
        EXPECT_EQ(requests[page].value("headers").toObject().value("Authorization").toString(), "Bearer " + key);
    }

    // The featured models lead; the second is listed, so it takes the catalogue's name and
    // efforts but keeps its featured place and flag.
    ASSERT_GE(models.size(), 2);
    EXPECT_EQ(models[0], OpenRouterSupport::featuredModels()[0]);
    EXPECT_EQ(models[1], (ModelOption{"deepseek/deepseek-v4-pro-0813", "DeepSeek V4 Pro (catalogue)", false,
                                      {"low", "medium", "high"}, std::nullopt}));
    // 1,200 less the 120 without tools is 1,080. Two featured models go in front and one of them
    // is also listed, which gives 2,081.
    EXPECT_EQ(models.size(), 2 + 1080 - 1) << "only tool-capable entries, the featured twin once";
    // From position 2 on there are only catalogue entries: the featured twin must not return here,
    // and no entry may be the default or carry a default effort.
    for (const ModelOption& model : models.mid(2)) {
        EXPECT_NE(model.id, "deepseek/deepseek-v4-pro-0813");
        EXPECT_FALSE(model.isDefault);
        EXPECT_EQ(model.defaultReasoningEffort, std::nullopt);
    }
    EXPECT_EQ(models[2].id, "deepseek/model-0");
    EXPECT_EQ(models[2].supportedReasoningEfforts, (QStringList{"low", "medium", "high"})) << "index 0 reasons";
    EXPECT_EQ(models[3].supportedReasoningEfforts, QStringList()) << "index 1 does not";
}

TEST(OpenRouterAPI, PagingStopsAtAShortPageOrTheTenthPage)
{
    LoopbackOpenRouter api;
    struct Case {
        const char* name;
        int catalogue;
        QStringList offsets;
    };
    // A page of 499 proves the end at once, but one of exactly 500 could have a successor, so a
    // second, empty page is fetched. With 5,200 models the reading stops after 10 × 500 and leaves
    // out the last 200 without an error.
    const Case cases[] = {
        {"a short first page", 499, {"0"}},
        {"a full page asks for the next", 500, {"0", "500"}},
        {"never an eleventh page", 5200, {"0", "500", "1000", "1500", "2000", "2500", "3000", "3500", "4000", "4500"}},
    };
    // The server's log grows from case to case, so each case compares only what follows this mark,
    // which stands at 0, then 1, then 3.
    qsizetype seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api.setCatalogue(entries(c.catalogue));
        const QList<ModelOption> models = OpenRouterAPI::models(key);
        EXPECT_EQ(offsets(api).mid(seen), c.offsets);
        seen = offsets(api).size();
        EXPECT_EQ(models.size(), 2 + std::min(c.catalogue, 5000));
    }
}

TEST(OpenRouterAPI, ToolFilterEffortsAndTheFeaturedMerge)
{
    // Null parameters or a null architecture count as absent and unknown keys are ignored, so the
    // page decodes. The tool name is matched exactly, so "Tools" with a capital does not count.
    const std::optional<QList<OpenRouterCatalogEntry>> page = OpenRouterAPI::decodeCatalogPage(R"({"data": [
        {"id": "a/none", "name": "No parameters"},
        {"id": "a/caps", "name": "Capital Tools", "supported_parameters": ["Tools"]},
        {"id": "a/null", "name": "Null parameters", "supported_parameters": null, "architecture": null},
        {"id": "a/think", "name": "Thinks", "supported_parameters": ["tools", "reasoning"], "extra": 1},
        {"id": "a/plain", "name": "Plain", "supported_parameters": ["tools"],
         "architecture": {"input_modalities": ["text", "image"]}},
        {"id": "a/think", "name": "Twin", "supported_parameters": ["tools"]},
        {"id": "deepseek/deepseek-v4.1-flash-1017", "name": "Flash listed", "supported_parameters": ["tools"]}
    ]})");
    ASSERT_TRUE(page);
    // Index 4 is a/plain because decoding keeps the entries without tools; they are dropped later,
    // by toolOptions.
    EXPECT_EQ((*page)[4].architecture->inputModalities, (QStringList{"text", "image"}));
    const QList<ModelOption> merged = OpenRouterAPI::featuredMerge(OpenRouterAPI::toolOptions(*page));
    // Seven entries become four. Three have no tools, and the second a/think loses to the first.
    // The flash model moves from last to its featured place and keeps the default flag there,
    // while the other featured model is not on the page and stays as built in. The reasoning
    // parameter yields all three efforts, its absence none.
    const QList<ModelOption> expected{
        {"deepseek/deepseek-v4.1-flash-1017", "Flash listed", true, {}, std::nullopt},
        OpenRouterSupport::featuredModels()[1],
        {"a/think", "Thinks", false, {"low", "medium", "high"}, std::nullopt},
        {"a/plain", "Plain", false, {}, std::nullopt},
    };
    EXPECT_EQ(merged, expected);
}

TEST(OpenRouterAPI, CatalogueFailures)
{
    LoopbackOpenRouter api;
    const QString invalidKey = OpenRouterError(OpenRouterError::Kind::invalidKey).errorDescription();
    const QString unreadable = OpenRouterError(OpenRouterError::Kind::invalidResponse).errorDescription();
    // The page has to be full: with fewer entries the reading would end there and the scripted 502
    // would never be requested.
    QJsonObject fullPage{{"data", entries(500)}};
    struct Case {
        const char* name;
        QJsonArray answers;
        QString expected;
    };
    // Size is judged before status, so a 401 of 8,000,001 bytes counts as unreadable, not as a
    // wrong key. One malformed entry fails the whole read, unlike in the image catalogue, where it
    // is skipped if its id or name is at fault. A failure on the second page also discards the 500
    // models already read.
    const QList<Case> cases{
        {"401", {LoopbackOpenRouter::status(401)}, invalidKey},
        {"403", {LoopbackOpenRouter::status(403)}, invalidKey},
        {"an oversized 401 is judged by its size",
         {QJsonObject{{"kind", "oversize"}, {"code", 401}, {"size", 8000001}}}, unreadable},
        {"500", {LoopbackOpenRouter::status(500)}, unreadable},
        {"429", {LoopbackOpenRouter::status(429)}, unreadable},
        {"not JSON", {QJsonObject{{"kind", "raw"}, {"code", 200}, {"text", "<html>"}}}, unreadable},
        {"no data", {LoopbackOpenRouter::status(200, QJsonObject{{"models", QJsonArray()}})}, unreadable},
        {"an entry without a name",
         {LoopbackOpenRouter::status(200, QJsonObject{{"data", QJsonArray{QJsonObject{{"id", "x/y"}}}}})}, unreadable},
        {"an architecture that is a string",
         {LoopbackOpenRouter::status(200, QJsonObject{{"data", QJsonArray{QJsonObject{
                                                               {"id", "x/y"}, {"name", "Y"}, {"architecture", "text"}}}}})},
         unreadable},
        {"parameters of the wrong type",
         {LoopbackOpenRouter::status(200, QJsonObject{{"data", QJsonArray{QJsonObject{
                                                               {"id", "x/y"}, {"name", "Y"}, {"supported_parameters", "tools"}}}}})},
         unreadable},
        {"a failure on the second page", {LoopbackOpenRouter::status(200, fullPage), LoopbackOpenRouter::status(502)}, unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api.script("models", c.answers);
        EXPECT_EQ(errorText([] { OpenRouterAPI::models(key); }), c.expected);
    }
}

// A catalogue that never ends is refused once past its limit, holding about that much memory
// meanwhile, whatever the status.
TEST(OpenRouterAPI, AnEndlessCatalogueIsRefusedAtItsLimit)
{
    LoopbackOpenRouter api;
    const QString unreadable = OpenRouterError(OpenRouterError::Kind::invalidResponse).errorDescription();
    const qint64 mib = 1024 * 1024;
    PeakMemory memory;
    // A chunked reply announces no total length, so the limit has to be applied while the bytes
    // arrive. The 500 shows that an error body is held to the same limit.
    for (const auto& [code, size] : {std::pair{200, 1024 * mib}, std::pair{500, 200 * mib}}) {
        SCOPED_TRACE(code);
        api.script("models", {QJsonObject{{"kind", "chunked"}, {"code", code}, {"size", size}}});
        // Measuring starts afresh for each status, so the first peak does not count against the
        // second.
        memory.restart();
        EXPECT_EQ(errorText([] { OpenRouterAPI::models(key); }), unreadable);
        // The 64 MiB are headroom for memory other than the body. Buffering the first reply whole
        // would take 1,024 MiB and fail this check.
        EXPECT_LT(memory.growth(), OpenRouterAPI::maximumBody + 64 * mib) << memory.growth() / mib << " Mio";
    }
}

TEST(OpenRouterAPI, KeyCheckOutcomes)
{
    LoopbackOpenRouter api;
    const QString unavailable = OpenRouterError(OpenRouterError::Kind::unavailable).errorDescription();
    const QString invalidKey = OpenRouterError(OpenRouterError::Kind::invalidKey).errorDescription();
    struct Case {
        const char* name;
        QJsonObject answer;
        QString expected;
    };
    // Only 200 passes; 204 is a success in HTTP, yet counts as unavailable here. A 429 or 500 says
    // nothing about the key, so neither may be reported as an invalid one. The catalogue read
    // reports these two statuses as unreadable instead.
    const QList<Case> cases{
        {"200 whatever the body", QJsonObject{{"kind", "raw"}, {"code", 200}, {"text", "not json"}}, "(no error)"},
        {"204", LoopbackOpenRouter::status(204), unavailable},
        {"429", LoopbackOpenRouter::status(429), unavailable},
        {"500", LoopbackOpenRouter::status(500), unavailable},
        {"401", LoopbackOpenRouter::status(401), invalidKey},
        {"403", LoopbackOpenRouter::status(403), invalidKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api.script("key", {c.answer});
        EXPECT_EQ(errorText([] { OpenRouterAPI::validate(key); }), c.expected);
    }
    // An empty key is sent as it is; the service decides.
    api.script("key", {LoopbackOpenRouter::status(401)});
    EXPECT_EQ(errorText([] { OpenRouterAPI::validate(QString()); }), invalidKey);
    // The trailing space shows that the header is still sent when the key is empty.
    EXPECT_EQ(api.requests("GET", "key").last().value("headers").toObject().value("Authorization").toString(), "Bearer ");
    EXPECT_EQ(api.requests("GET", "key").last().value("path").toString(), "/api/v1/key");
}

TEST(OpenRouterAPI, TransportFailuresAndCancellation)
{
    // Nothing listens on the address the tests start with.
    EXPECT_TRUE(errorText([] { OpenRouterAPI::validate(key); }).startsWith("Connexion impossible : "));

    LoopbackOpenRouter api;
    api.script("key", {QJsonObject{{"kind", "raw"}, {"code", 200}, {"text", "{}"}, {"delay", 20}}});
    std::stop_source cancel;
    // The stop comes while the reply is still being held back. The thread is joined before the
    // stop source goes away, because it is declared after it.
    std::jthread canceller([&] {
        QThread::msleep(300);
        cancel.request_stop();
    });
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(OpenRouterAPI::validate(key, cancel.get_token()), CancellationError);
    // The bound lies far above the 300 ms until the stop but below the delay of the reply, so
    // waiting for the answer would fail here.
    EXPECT_LT(timer.elapsed(), 10000) << "the request is dropped, not waited for";
}
