/*
 * Follows a memory through the client: an event is recorded, the memory it proposes is reviewed,
 * and a query then finds it. The id returned by one step feeds the next, so their order matters.
 * The other tests cover what the client settles on its own: it brings the retrieval limit into
 * range, gives up on a slow retrieval, and refuses unknown review statuses before sending.
 */
#include "cloud/api/CloudClientSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>

namespace {

// Fills an event with fixed fields apart from the body. Its session scope and chat-1 must match
// the context used later to retrieve the memory.
CloudMemoryEventRequest turn(const QString& body)
{
    CloudMemoryEventRequest event;
    event.provider = "claude";
    event.sourceEventId = "message-1";
    event.kind = "agent_run";
    event.scope = "SESSION";
    event.scopeId = "chat-1";
    event.body = body;
    return event;
}

TEST_F(CloudClientTest, MemoriesAreRecordedReviewedAndRetrieved)
{
    signIn();
    const CloudMemoryWriteResult written = awaited(client->appendMemoryEvent(turn("le projet utilise meson")));
    ASSERT_EQ(written.memories.size(), 1);
    EXPECT_EQ(server.lastRequest()["path"].toString(), "/v1/memory/events");
    // keys() returns the names sorted, so the expected list must be sorted too.
    EXPECT_EQ(lastJSONBody().keys(), (QStringList{"body", "kind", "provider", "scope", "scopeId", "sourceEventId"}));

    const QList<CloudProposedMemory> proposed = awaited(client->proposedMemories());
    EXPECT_EQ(server.lastRequest()["path"].toString(), "/v1/memory/memories?status=PROPOSED&limit=50");
    EXPECT_TRUE(server.lastBody().isEmpty());
    ASSERT_EQ(proposed.size(), 1);
    EXPECT_EQ(proposed[0].id, written.memories[0].id);

    const CloudProposedMemory kept = awaited(client->setMemoryStatus(proposed[0].id, "ACTIVE"));
    EXPECT_EQ(server.lastRequest()["method"].toString(), "PATCH");
    EXPECT_EQ(server.lastBody(), R"({"status":"ACTIVE"})");
    EXPECT_EQ(kept.status, "ACTIVE");
    // Once accepted, the memory is no longer PROPOSED and leaves the review list.
    EXPECT_TRUE(awaited(client->proposedMemories()).isEmpty());

    const CloudMemoryRetrieval found =
        awaited(client->retrieveMemory("quel outil de build ? meson", CloudMemoryContext{std::nullopt, std::nullopt, QString("chat-1")}, 5));
    ASSERT_EQ(found.memories.size(), 1);
    EXPECT_EQ(found.memories[0].content, "le projet utilise meson");
    EXPECT_EQ(lastJSONBody(), (QJsonObject{{"query", "quel outil de build ? meson"},
                                           {"context", QJsonObject{{"sessionId", "chat-1"}}}, {"limit", 5}}));
}

TEST_F(CloudClientTest, TheRetrievalLimitIsBroughtIntoOneToThirtyTwo)
{
    signIn();
    // Pairs of limit asked and limit sent: values below 1 become 1 and values above 32 become 32,
    // so -3 sends 1 and 33 sends 32.
    for (const auto& [asked, sent] : QList<QPair<qint64, int>>{{0, 1}, {-3, 1}, {1, 1}, {5, 5}, {32, 32}, {33, 32}, {1000, 32}}) {
        awaited(client->retrieveMemory("q", {}, asked));
        EXPECT_EQ(lastJSONBody()["limit"].toInt(), sent) << asked;
        // An empty context is sent as an empty object.
        EXPECT_EQ(lastJSONBody()["context"].toObject(), QJsonObject());
    }
}

TEST_F(CloudClientTest, ASlowRetrievalGivesUpOnItsOwn)
{
    signIn();
    server.script(QJsonObject{{"delay", 5}, {"text", R"({"memories":[],"contextBlock":""})"}});
    QElapsedTimer elapsed;
    elapsed.start();
    // The 4 is the number of memories asked for, not a time.
    const auto failure = failureAs<CloudTransportError>(client->retrieveMemory("q", {}, 4));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->timedOut());
    // Well before the server would have answered: the client's deadline ended it.
    EXPECT_LT(elapsed.elapsed(), 4000);
}

TEST_F(CloudClientTest, OnlyTheTwoReviewStatusesAreSent)
{
    signIn();
    const int before = server.requests().size();
    // Matching is exact: lower case, an empty text and a trailing space are all refused.
    for (const char* status : {"active", "PROPOSED", "", "DISABLED "})
        expectCloudError(client->setMemoryStatus("m", status), CloudAPIError::invalidResponse());
    EXPECT_EQ(server.requests().size(), before);
    // An accepted status does go out, so here the unknown id is refused by the server and not by
    // the client.
    expectCloudError(client->setMemoryStatus("inconnue", "DISABLED"), CloudAPIError::server(404));
    EXPECT_EQ(server.lastRequest()["path"].toString(), "/v1/memory/memories/inconnue/status");
}

} // namespace
