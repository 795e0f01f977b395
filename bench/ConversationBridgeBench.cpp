// The conversation bridge on the main thread: one pass's handling of 20 pending requests of
// this machine over 500 chats (target: 5 ms), and "list" over 10,000 chats (target: 2 ms).
// The reading of the request files is the pass's background part and is timed apart.
#include "LargeStore.h"
#include "model/database/Database.h"
#include "state/AppModel.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThreadPool>
#include <benchmark/benchmark.h>

namespace {
// Must run before a model is built. The environment is set ahead of the application object, and
// the static makes later calls do nothing.
void prepareProcess()
{
    static int argc = 1;
    static char name[] = "ConversationBridgeBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = [] {
        const QString folder = benchCacheFolder();
        qputenv("XDG_CONFIG_HOME", (folder + QStringLiteral("/bridge-config")).toUtf8());
        qputenv("XDG_DATA_HOME", (folder + QStringLiteral("/bridge-data")).toUtf8());
        return new QCoreApplication(argc, argv);
    }();
    (void)application;
}

// A model on the store, and the id of a user message of chat 1, the asking chat.
struct Bench {
    // Owns the database too: the constructor moves it into the model, and it is then reached
    // through model->database().
    std::unique_ptr<AppModel> model;
    QString sourceMessageID;
    Host host;

    explicit Bench(const LargeStoreShape& shape, const QString& fileName)
    {
        prepareProcess();
        model = std::make_unique<AppModel>(std::make_unique<Database>(largeStorePath(fileName, shape)));
        // The loop does not stop at the first match, so the last user message among the four wins.
        // Pages come oldest first, which makes it the most recent one. With no user message among
        // them the id stays empty.
        for (const ChatMessage& message : model->database()->recentMessages(largeStoreChatID(1), 4))
            if (message.role == QLatin1StringView("user")) sourceMessageID = message.id;
        host = model->hosts().first();
    }
    // Each request gets a new id, so two requests of the same kind remain distinct. All of them
    // come from chat 1.
    ConversationBridgeRequest request(const QString& kind) const
    {
        ConversationBridgeRequest request;
        request.id = newIdentifier();
        request.kind = kind;
        request.sourceThreadID = largeStoreChatID(1);
        request.sourceMessageID = sourceMessageID;
        return request;
    }
};

void BM_ListOverTenThousandChats(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles the number
    // of rounds; the store is opened only once. Each store shape has its own file name, since the
    // files are kept and reused.
    static Bench bench({10'000, 40'000, 20, 10}, QStringLiteral("bridge-list-bench.sqlite"));
    ConversationBridgeRequest list = bench.request(QStringLiteral("list"));
    // The argument picks the variant: 0 lists without a query, 1 searches for "projet-3".
    if (state.range(0)) list.query = QStringLiteral("projet-3");
    for (auto _ : state) {
        const QJsonObject answer = bench.model->handleConversationBridge({bench.host, list});
        // Both variants must answer with 40 conversations, although the store holds 10,000 chats.
        if (answer.value(QStringLiteral("conversations")).toArray().size() != 40) state.SkipWithError("not 40 chats");
    }
}
BENCHMARK(BM_ListOverTenThousandChats)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Twenty requests of the kinds an agent sends most ("list", "status", "team_status", a "call"
// refused after its turn), then the dispatch of delegated calls that ends every pass.
void BM_PassOfTwentyRequestsOverFiveHundredChats(benchmark::State& state)
{
    static Bench bench({500, 20'000, 20, 5}, QStringLiteral("bridge-pass-bench.sqlite"));
    QTemporaryDir home;
    const QString root = home.path() + QStringLiteral("/chat-bridge");
    QDir().mkpath(root + QStringLiteral("/requests"));
    const QStringList kinds{QStringLiteral("list"), QStringLiteral("status"), QStringLiteral("team_status"),
                            QStringLiteral("call")};
    // The four kinds take turns, so the 20 requests hold five of each; request 6, for instance, is
    // a "team_status".
    for (int i = 0; i < 20; ++i) {
        ConversationBridgeRequest request = bench.request(kinds[i % kinds.size()]);
        // Every file carries the same fields whatever its kind, including those that only some
        // kinds need. The call and team ids are freshly made, so they name nothing that is in the
        // store.
        QJsonObject object{{QStringLiteral("id"), request.id},
                           {QStringLiteral("kind"), request.kind},
                           {QStringLiteral("source_thread_id"), request.sourceThreadID},
                           {QStringLiteral("source_message_id"), request.sourceMessageID},
                           {QStringLiteral("call_id"), newIdentifier()},
                           {QStringLiteral("team_id"), newIdentifier()},
                           {QStringLiteral("target"), largeStoreChatID(7)},
                           {QStringLiteral("prompt"), QStringLiteral("Relis le module de tri")}};
        // The file is closed at the end of each turn of the loop, so its content is written out
        // before fetch reads the folder.
        QFile file(root + QStringLiteral("/requests/") + request.id + QStringLiteral(".json"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    // Read once, before the timing. The same 20 envelopes, with the same ids, are then handled
    // again in every round.
    const QList<ConversationBridgeEnvelope> envelopes = ConversationBridgeTransport::fetch(bench.host, root);
    if (envelopes.size() != 20) state.SkipWithError("the 20 requests were not read");
    for (auto _ : state) {
        for (const ConversationBridgeEnvelope& envelope : envelopes)
            benchmark::DoNotOptimize(bench.model->handleConversationBridge(envelope));
        // Inside the timing, once after the 20 requests, because it is part of the cost of a pass.
        bench.model->dispatchConversationCalls();
    }
}
BENCHMARK(BM_PassOfTwentyRequestsOverFiveHundredChats)->Unit(benchmark::kMicrosecond);

// Times the reading alone, with a host made by hand, so neither a store nor a model is opened.
void BM_FetchTwentyLocalRequests(benchmark::State& state)
{
    prepareProcess();
    QTemporaryDir home;
    const QString root = home.path() + QStringLiteral("/chat-bridge");
    QDir().mkpath(root + QStringLiteral("/requests"));
    for (int i = 0; i < 20; ++i) {
        const QString id = newIdentifier();
        QFile file(root + QStringLiteral("/requests/") + id + QStringLiteral(".json"));
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral(R"({"id":"%1","kind":"list","source_thread_id":"T","source_message_id":"M"})")
                       .arg(id)
                       .toUtf8());
    }
    const Host host{QStringLiteral("HOST"), QStringLiteral("Ce Mac"), std::nullopt, QStringLiteral("/")};
    // The files are written once, so every round must find all 20 again; this relies on fetch
    // leaving them in place.
    for (auto _ : state)
        if (ConversationBridgeTransport::fetch(host, root).size() != 20) state.SkipWithError("not 20");
}
BENCHMARK(BM_FetchTwentyLocalRequests)->Unit(benchmark::kMicrosecond);
} // namespace
