#include "cloud/api/CloudClientSupport.h"
#include "support/PeakMemory.h"

#include <QThread>
#include <functional>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// A server that compresses whatever the client asks: a body over 10 MiB that shrinks more than
// 40 times trips Qt's decompression guard, which used to leave a "successful" empty answer.
TEST_F(CloudClientTest, ACompressedBodyComesWholeOrFailsNeverCut)
{
    signIn();
    const qint64 size = 16 * MiB;
    server.script(QJsonObject{{"bytes", size}, {"gzip", true}});
    const QFuture<QByteArray> download = client->downloadAttachment("chat", "fichier");
    if (const std::exception_ptr failure = failureOf(download)) {
        EXPECT_FALSE(cloudErrorDescription(failure).isEmpty());
    } else {
        const QByteArray bytes = download.result();
        EXPECT_EQ(bytes.size(), size);
        EXPECT_EQ(bytes.count('x'), size) << "octets altérés";
    }
    EXPECT_EQ(server.lastRequest()["headers"].toObject()["accept-encoding"].toString(), "identity");

    // A JSON answer is decompressed by Qt; a body its guard stopped is a broken transfer, not
    // a cut text handed on to the decoder.
    const QString pad(12 * MiB, u'x');
    server.script(QJsonObject{{"text", R"({"pad":")" + pad + R"("})"}, {"gzip", true}});
    const QFuture<CloudJSON> preferences = client->preferences();
    if (const std::exception_ptr failure = failureOf(preferences)) {
        try {
            std::rethrow_exception(failure);
        } catch (const CloudTransportError&) {
        } catch (const std::exception& other) {
            ADD_FAILURE() << "réponse coupée transmise comme entière : " << other.what();
        }
    } else {
        EXPECT_EQ(preferences.result().jsonValue().toObject()["pad"].toString().size(), pad.size());
    }
}

struct HugeCase {
    const char* name;
    QJsonObject scripted;
    qint64 limit;
    std::function<std::exception_ptr(CloudSyncAPIClient&)> run;
};

// A server that never stops: the limit holds while the bytes arrive, the process's memory grows
// by about one limit, and the server is told to stop at once.
TEST_F(CloudClientTest, HugeBodiesAreRefusedAtTheLimitWhileTheyArrive)
{
    signIn();
    const qint64 gib = 1024 * MiB;
    const qint64 limit = client->maxResponseBytes();
    const auto preferences = [](CloudSyncAPIClient& on) { return failureOf(on.preferences()); };
    const auto download = [](CloudSyncAPIClient& on) { return failureOf(on.downloadAttachment("chat", "fichier")); };
    // Sent with a body, which Qt starts later than a bare GET.
    const auto append = [](CloudSyncAPIClient& on) {
        return failureOf(on.appendChatEvent("chat", "e1", "message", CloudJSON::object({}), 0));
    };
    const QList<HugeCase> cases{
        {"1 Gio en morceaux, réponse JSON", {{"bytes", gib}, {"chunked", true}}, limit, preferences},
        {"1 Gio en morceaux, réponse à un envoi", {{"bytes", gib}, {"chunked", true}}, limit, append},
        {"1 Gio en morceaux, téléchargement", {{"bytes", gib}, {"chunked", true}}, CloudSyncAPIClient::attachmentByteLimit,
         download},
        {"500 de 200 Mo en morceaux", {{"status", 500}, {"bytes", 200 * MiB}, {"chunked", true}}, limit, preferences},
        {"500 de 200 Mo jusqu'à la fin de la connexion",
         {{"status", 500}, {"bytes", 200 * MiB}, {"contentLength", false}}, CloudSyncAPIClient::attachmentByteLimit,
         download},
    };
    PeakMemory memory;
    for (const HugeCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.script(c.scripted);
        memory.restart();
        const std::exception_ptr failure = c.run(*client);
        ASSERT_TRUE(failure) << "réponse acceptée";
        EXPECT_EQ(cloudErrorDescription(failure), CloudAPIError::responseTooLarge().errorDescription());
        EXPECT_LT(memory.growth(), c.limit + 64 * MiB) << "croissance de la mémoire : " << memory.growth() / MiB << " Mio";

        QJsonObject sent;
        ASSERT_TRUE(waitUntil([&] {
            sent = server.scriptedReplies().last().toObject();
            return sent["done"].toBool();
        }, 20000)) << "le serveur envoie toujours";
        EXPECT_LT(sent["sent"].toDouble(), 128.0 * MiB);
    }
}

TEST_F(CloudClientTest, ALargeAnswerIsDecodedAwayFromTheClientThread)
{
    signIn();
    const QString pad(MiB, u'x');
    server.script(QJsonObject{{"text", R"({"pad":")" + pad + R"("})"}});
    const QFuture<QThread*> decodedOn = client->preferences().then([&](const CloudJSON& json) {
        EXPECT_EQ(json.jsonValue().toObject()["pad"].toString().size(), pad.size());
        return QThread::currentThread();
    });
    EXPECT_NE(awaited(decodedOn), QThread::currentThread());
}

} // namespace
