/*
 * Pins down the rules shared by the client's requests: how addresses, ids and cursors become URLs,
 * when a request is refused before it leaves, and how an answer turns into a value or an error.
 * Many tests queue raw replies with server.script(), used up in order, and then call preferences()
 * as a plain request. A call passes the stored session, the transport, the body limit, the status
 * and the JSON decoding in that order, and a failure at one stage hides the later ones. The last
 * tests need no server and check addresses and error texts.
 */
#include "cloud/api/CloudClientSupport.h"
#include "platform/Clock.h"
#include "support/ManualClock.h"

#include <QJsonArray>
#include <limits>

namespace {

// Builds one scripted answer. With the defaults it has an empty text and no extra headers, which
// is enough for cases decided by the status alone.
QJsonObject reply(int status, const QString& text = QString(), const QJsonObject& headers = {})
{
    return {{"status", status}, {"text", text}, {"headers", headers}};
}

TEST_F(CloudClientTest, RequestsGoBelowV1OfTheAddressPathWithTheFixedHeaders)
{
    const CloudAuthSession session = signIn();
    // The doubled trailing slash must vanish: the request below goes to /base/v1/preferences, with
    // a single slash before v1.
    const auto atBase = makeClient(server.baseURL("/base//"));
    // Another address has another session file: this client signs in on its own.
    logIn(*atBase);
    awaited(atBase->preferences());
    const QJsonObject request = server.lastRequest();
    EXPECT_EQ(request["method"].toString(), "GET");
    EXPECT_EQ(request["path"].toString(), "/base/v1/preferences");
    const QJsonObject headers = request["headers"].toObject();
    EXPECT_EQ(headers["accept"].toString(), "application/json");
    EXPECT_TRUE(headers["authorization"].toString().startsWith("Bearer "));
    // A GET has no body, so it must not announce a content type either.
    EXPECT_FALSE(headers.contains("content-type"));
    EXPECT_FALSE(headers.contains("cookie"));
    EXPECT_TRUE(server.lastBody().isEmpty());

    awaited(client->preferences());
    EXPECT_EQ(server.lastRequest()["path"].toString(), "/v1/preferences");
    // The first client still sends the token of its own session; the login at the other address
    // has not replaced it.
    EXPECT_EQ(server.lastRequest()["headers"].toObject()["authorization"].toString(), "Bearer " + session.token);
}

TEST_F(CloudClientTest, IdsBecomeOnePathSegmentAndCursorsAQueryItem)
{
    signIn();
    // The ids below do not exist on the server, so three replies are scripted, one for each call
    // and in the same order.
    server.script(QJsonArray{reply(200, "{}"), reply(200, R"({"events":[],"nextCursor":""})"),
                             reply(200, R"({"events":[],"nextCursor":""})")});
    awaited(client->enableSkill("a/b?c", true));
    EXPECT_EQ(server.lastRequest()["path"].toString(), "/v1/skills/a%2Fb%3Fc/enable");
    awaited(client->chatEvents("x#y é", QString("a&b=c d")));
    EXPECT_EQ(server.lastRequest()["path"].toString(), "/v1/chats/x%23y%20%C3%A9/events?cursor=a%26b%3Dc%20d");
    // An optional that holds a null string still counts as a given cursor and is sent with an
    // empty value.
    awaited(client->chatEvents("c", QString()));
    EXPECT_EQ(server.lastRequest()["path"].toString(), "/v1/chats/c/events?cursor=");
    // These characters may stand unescaped in a path segment and must pass unchanged. The slash,
    // question mark and hash are not among them, which is why the ids above had theirs encoded.
    EXPECT_EQ(CloudSyncAPIClient::pathComponent("-._~!$&'()*+,;=:@az09"), "-._~!$&'()*+,;=:@az09");
}

TEST_F(CloudClientTest, NoSessionOrAnExpiredOneSendsNothing)
{
    expectCloudError(client->preferences(), CloudAPIError::notAuthenticated());
    // Must come before signIn(): the negative lifetime makes the session that signIn() stores one
    // that has already expired.
    server.configure({{"tokenLifetime", -60}});
    signIn();
    // Counted after signing in, because that request does reach the server.
    const int signInRequests = server.requests().size();
    expectCloudError(client->preferences(), CloudAPIError::expiredSession());
    expectCloudError(client->attachments("chat"), CloudAPIError::expiredSession());
    expectCloudError(client->proposedMemories(), CloudAPIError::expiredSession());
    EXPECT_EQ(server.requests().size(), signInRequests);
    // The expired session stays stored: only signing in again or out replaces it.
    EXPECT_TRUE(client->currentSession().has_value());
}

TEST_F(CloudClientTest, ASessionExpiringNowIsExpired)
{
    const CloudAuthSession session = signIn();
    // Puts the clock exactly on the expiry. The bound is exclusive: at expiresAt the session is
    // refused, and one second earlier it still works.
    ManualClock clock(session.expiresAt);
    expectCloudError(client->preferences(), CloudAPIError::expiredSession());
    clock.setWallTime(session.expiresAt.addingSeconds(-1));
    EXPECT_NO_THROW(awaited(client->preferences()));
}

TEST_F(CloudClientTest, AnUnreadableStoredSessionFailsEachRequestAndStays)
{
    signIn();
    // The cast to a reference throws if the client uses another kind of storage, so the test
    // cannot go on with the wrong one.
    const auto& storage = dynamic_cast<const FileCloudSessionStorage&>(client->credentials());
    // Valid JSON that holds a token but none of the other session fields, so it parses and then
    // fails to decode.
    storage.file().save("{\"token\":\"t\"}");
    const int before = server.requests().size();
    EXPECT_TRUE(failureAs<CloudJSONError>(client->preferences()));
    // Here the error is thrown directly by the call, whereas the request above reports it through
    // its result.
    EXPECT_THROW(client->currentSession(), CloudJSONError);
    EXPECT_EQ(server.requests().size(), before);
    // The stored text must be unchanged: a failed read neither clears nor rewrites it.
    EXPECT_EQ(Sandbox::readFile(storage.file().path), "{\"token\":\"t\"}");
}

// One row of the status table: the test name, the reply to script and the error it must become.
struct StatusCase {
    const char* name;
    QJsonObject scripted;
    CloudAPIError expected;
};

// Joins the signed-in client and server of the fixture with a StatusCase parameter, so each row
// runs as its own test.
class CloudClientStatuses : public CloudClientTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(CloudClientStatuses, EachAnswerMapsToItsError)
{
    signIn();
    server.script(GetParam().scripted);
    expectCloudError(client->preferences(), GetParam().expected);
}

// A few statuses have their own error and the others listed become server(status). For 429 the
// delay is read as a plain number, even fractional or negative: "-1e1" gives -10. Text that is no
// finite double, such as "nan", "1e999" or an HTTP date, gives no delay but is still a rate limit.
// The last argument uses the name field as the test name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudClientStatuses,
    testing::Values(
        StatusCase{"Unauthorized", reply(401, "{}"), CloudAPIError::unauthorized()},
        StatusCase{"Conflict", reply(409, "{}"), CloudAPIError::conflict()},
        StatusCase{"RateLimitedWholeDelay", reply(429, "", {{"Retry-After", "7"}}), CloudAPIError::rateLimited(7)},
        StatusCase{"RateLimitedFractionDelay", reply(429, "", {{"Retry-After", "2.5"}}), CloudAPIError::rateLimited(2.5)},
        StatusCase{"RateLimitedNegativeDelay", reply(429, "", {{"Retry-After", "-1e1"}}), CloudAPIError::rateLimited(-10)},
        StatusCase{"RateLimitedNotANumber", reply(429, "", {{"Retry-After", "nan"}}), CloudAPIError::rateLimited(std::nullopt)},
        StatusCase{"RateLimitedInfinity", reply(429, "", {{"Retry-After", "inf"}}), CloudAPIError::rateLimited(std::nullopt)},
        StatusCase{"RateLimitedOverflow", reply(429, "", {{"Retry-After", "1e999"}}), CloudAPIError::rateLimited(std::nullopt)},
        StatusCase{"RateLimitedHttpDate", reply(429, "", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}),
                   CloudAPIError::rateLimited(std::nullopt)},
        StatusCase{"RateLimitedNoHeader", reply(429), CloudAPIError::rateLimited(std::nullopt)},
        StatusCase{"Teapot", reply(418, "{}"), CloudAPIError::server(418)},
        StatusCase{"ServerError", reply(500, "oops"), CloudAPIError::server(500)},
        StatusCase{"BadRequest", reply(400, "{}"), CloudAPIError::server(400)},
        StatusCase{"NotFound", reply(404, "{}"), CloudAPIError::server(404)}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

TEST_F(CloudClientTest, AnAnswerThatIsNotHTTPFailsInTheTransport)
{
    signIn();
    // The transport resends a request whose answer broke off before any status, a few times
    // over: each try meets the same garbage, then the broken connection is reported.
    const QJsonObject garbage{{"raw", "SSH-2.0-OpenSSH\r\nhello\r\n\r\n"}};
    // Eight copies leave a margin over the resends. Once a script runs out the server answers
    // normally, and a late try would then succeed.
    server.script(QJsonArray{garbage, garbage, garbage, garbage, garbage, garbage, garbage, garbage});
    const auto failure = failureAs<CloudTransportError>(client->preferences());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), QNetworkReply::RemoteHostClosedError);
}

TEST_F(CloudClientTest, ARedirectIsReportedNeverFollowed)
{
    signIn();
    // The target is on the same server under another path, so a followed redirect would show up
    // among the recorded requests.
    server.script(QJsonObject{{"status", 302}, {"headers", QJsonObject{{"Location", server.baseURL("/elsewhere/v1/preferences").toString()}}}});
    expectCloudError(client->preferences(), CloudAPIError::server(302));
    // The target never saw a request, and so never the bearer token.
    for (const QJsonValue& request : server.requests())
        EXPECT_FALSE(request.toObject()["path"].toString().startsWith("/elsewhere")) << "redirection suivie";
}

TEST_F(CloudClientTest, A304IsASuccessEvenWithoutBody)
{
    signIn();
    server.script(reply(304));
    // The reply has neither body nor tag. Decoding the empty body would fail, so the client must
    // settle a 304 before it reads any JSON.
    const CloudSyncAPIClient::FeedReply feed = awaited(client->syncFeed(std::nullopt, QString("tag")));
    EXPECT_FALSE(feed.feed.has_value());
    EXPECT_EQ(server.lastRequest()["headers"].toObject()["if-none-match"].toString(), "tag");
}

TEST_F(CloudClientTest, TheBodyLimitHoldsWithOrWithoutADeclaredLength)
{
    signIn();
    // Same address as the signed-in client, so this one finds the stored session and needs no
    // login.
    const auto limited = makeClient(server.baseURL(), 16);
    const QString exact = R"({"pad":"123456"})"; // 16 bytes
    // With a declared length the client can refuse early; without one the body ends when the
    // connection closes and the bytes must be counted as they come.
    for (const bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "Content-Length" : "fin de connexion");
        QJsonObject fits = reply(200, exact);
        QJsonObject over = reply(200, exact + " ");
        // A 401 whose body has 17 bytes: the size is judged before the status, so the result is
        // responseTooLarge and not unauthorized.
        QJsonObject refusedStatus = reply(401, exact + " ");
        if (!declared) {
            fits["contentLength"] = false;
            over["contentLength"] = false;
            refusedStatus["contentLength"] = false;
        }
        server.script(QJsonArray{fits, over, refusedStatus});
        // Exactly 16 bytes still fit the limit of 16; the added space in the next reply makes 17.
        EXPECT_EQ(awaited(limited->preferences()), CloudJSON::read(exact.toUtf8()));
        expectCloudError(limited->preferences(), CloudAPIError::responseTooLarge());
        expectCloudError(limited->preferences(), CloudAPIError::responseTooLarge());
    }
}

TEST_F(CloudClientTest, AnOversizeBodyIsCutOffNotReceivedWhole)
{
    signIn();
    const auto limited = makeClient(server.baseURL(), 1024 * 1024);
    // 512 MiB against a limit of 1 MiB. The gap is wide so that bytes already in socket buffers
    // cannot blur the result.
    const int huge = 512 * 1024 * 1024;
    server.script(QJsonArray{QJsonObject{{"bytes", huge}, {"contentLength", false}},
                             QJsonObject{{"bytes", huge}}});
    expectCloudError(limited->preferences(), CloudAPIError::responseTooLarge());
    expectCloudError(limited->preferences(), CloudAPIError::responseTooLarge());
    QJsonArray sent;
    // The client has its error before the server notices the cut, so the test waits until both
    // replies are marked done. The size is tested first because the indexes depend on it.
    ASSERT_TRUE(waitUntil([&] {
        sent = server.scriptedReplies();
        return sent.size() == 2 && sent[0].toObject()["done"].toBool() && sent[1].toObject()["done"].toBool();
    }));
    // The first answer was cut once past the limit; the second never started, its length said enough.
    EXPECT_LT(sent[0].toObject()["sent"].toInt(), huge / 4);
    EXPECT_LT(sent[1].toObject()["sent"].toInt(), huge / 4);
}

TEST_F(CloudClientTest, ALimitBelowOneCountsAsOne)
{
    // Zero and negative limits are raised to 1, so the stored limit stays positive.
    EXPECT_EQ(makeClient(server.baseURL(), 0)->maxResponseBytes(), 1);
    EXPECT_EQ(makeClient(server.baseURL(), -5)->maxResponseBytes(), 1);
}

TEST_F(CloudClientTest, AReplyThatIsNotJSONFailsToDecode)
{
    signIn();
    // Both answers have status 200, so the decoding alone must reject them; an empty body is no
    // valid JSON either.
    server.script(QJsonArray{reply(200, "<html>proxy</html>"), reply(200, "")});
    EXPECT_TRUE(failureAs<CloudJSONError>(client->preferences()));
    EXPECT_TRUE(failureAs<CloudJSONError>(client->preferences()));
}

TEST_F(CloudClientTest, TransportFailuresPassAsTheyCame)
{
    signIn();
    // The connection ends after 4 of the 18 bytes. This must surface as a transport error, not as
    // the JSON error that decoding the fragment would give.
    server.script(QJsonObject{{"text", "{\"preferences\":{}}"}, {"truncateAt", 4}});
    EXPECT_TRUE(failureAs<CloudTransportError>(client->preferences()));

    // A port nothing listens on any more, with a valid session stored for it.
    QUrl closed;
    {
        // Starts a server just to obtain a real port. Leaving the block destroys it, so the copied
        // address then refuses connections.
        CloudServer gone;
        ASSERT_NO_FATAL_FAILURE(gone.start());
        closed = gone.baseURL();
    }
    // The test keeps a share of the storage, so that it can save a session for the client after
    // the client is built.
    const auto storage = std::make_shared<FileCloudSessionStorage>(closed, Sandbox::temp());
    const auto orphan = std::make_unique<CloudSyncAPIClient>(closed, nullptr, storage);
    expectCloudError(orphan->preferences(), CloudAPIError::notAuthenticated());
    // Without a valid session the client stops before connecting, as the line above shows, and the
    // refused connection would never be reached.
    storage->save({"t", "d", Date::now().addingSeconds(3600), {"u", "e"}});
    const auto failure = failureAs<CloudTransportError>(orphan->preferences());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(failure->errorDescription(), "Impossible de joindre le serveur Zudev.");
}

TEST(CloudSyncAPIClientAddress, OnlySecureAddressesMakeAClient)
{
    // Any host is accepted over https, but plain http is accepted for the local machine alone, by
    // name in any letter case or by IPv4 or IPv6 loopback address.
    for (const char* address : {"https://cloud.example.org", "https://10.0.0.1:1", "http://127.0.0.1:8787",
                                "http://localhost", "http://LOCALHOST:9", "http://[::1]:8787"})
        EXPECT_NO_THROW(CloudSyncAPIClient(QUrl(address))) << address;
    // A private network address is not local enough for plain http. In "localhost:8787" the part
    // before the colon is read as the scheme, so it is refused too.
    for (const char* address : {"http://192.168.1.10", "ftp://localhost", "localhost:8787", "file:///tmp/x"}) {
        try {
            CloudSyncAPIClient client{QUrl(address)};
            // Reached when the constructor did not throw, which is itself the failure.
            ADD_FAILURE() << "accepted: " << address;
        } catch (const CloudAPIError& error) {
            EXPECT_EQ(error, CloudAPIError::insecureEndpoint());
        }
    }
    EXPECT_EQ(CloudSyncAPIClient(QUrl("http://127.0.0.1:8787/")).baseURL().toString(), "http://127.0.0.1:8787");
}

TEST(CloudAPIError, EqualityAndFrenchTexts)
{
    EXPECT_EQ(CloudAPIError::rateLimited(std::nullopt), CloudAPIError::rateLimited(std::nullopt));
    // NaN is not equal to itself, and the comparison keeps that rule. An absent delay, by
    // contrast, equals another absent delay.
    EXPECT_FALSE(CloudAPIError::rateLimited(std::nan("")) == CloudAPIError::rateLimited(std::nan("")));
    EXPECT_FALSE(CloudAPIError::rateLimited(1) == CloudAPIError::rateLimited(std::nullopt));
    EXPECT_FALSE(CloudAPIError::server(500) == CloudAPIError::server(502));
    // The delay is rounded up, so nobody is told to retry too early: 2.5 shows as 3.
    EXPECT_EQ(CloudAPIError::rateLimited(2.5).errorDescription(),
              "Le serveur Zudev reçoit trop de requêtes. Réessayez dans 3 s.");
    EXPECT_EQ(CloudAPIError::server(503).errorDescription(), "Le serveur Zudev a répondu par une erreur (HTTP 503).");
    EXPECT_EQ(cloudErrorDescription(std::make_exception_ptr(CloudAPIError::expiredSession())),
              "Votre session Zudev a expiré. Reconnectez-vous.");
    // An exception of a type the function does not know gets a general text, and its own message
    // "x" is not shown.
    EXPECT_EQ(cloudErrorDescription(std::make_exception_ptr(std::runtime_error("x"))),
              "Échec de la requête au serveur Zudev.");
}

// The delay is the server's text: a count of seconds that no integer holds shows no number.
TEST(CloudAPIError, RetryAfterShowsOnlyADelayThatFits)
{
    const QString soon = "Le serveur Zudev reçoit trop de requêtes. Réessayez dans un instant.";
    const auto in = [](const char* seconds) {
        return QStringLiteral("Le serveur Zudev reçoit trop de requêtes. Réessayez dans %1 s.").arg(seconds);
    };
    struct Case {
        const char* header;
        std::optional<double> delay;
        QString text;
    };
    // A delay that is zero, negative or too large is still parsed and kept; only its text drops
    // the number. The last two rows sit on the edge of a signed 64-bit integer.
    // 9223372036854775807 becomes 2^63 as a double, one too many, so no number is shown.
    // 9223372036854774784 is 2^63 - 1024, the largest double below it, and is shown in full.
    const QList<Case> cases{
        {"120", 120, in("120")},
        {"0.2", 0.2, in("1")},
        {"0", 0, soon},
        {"-1", -1, soon},
        {"1e300", 1e300, soon},
        {"-1e300", -1e300, soon},
        {"NaN", std::nullopt, soon},
        {"99999999999999999999", 1e20, soon},
        {"9223372036854775807", 9223372036854775807.0, soon},
        {"9223372036854774784", 9223372036854774784.0, in("9223372036854774784")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        // Chains the parser and the text, so each row covers the way from header to message.
        const std::optional<double> delay = CloudAPIError::parseRetryAfter(c.header);
        EXPECT_EQ(delay, c.delay);
        EXPECT_EQ(CloudAPIError::rateLimited(delay).errorDescription(), c.text);
    }
    // These values skip the parser, which would have dropped them, so the text must cope with them
    // by itself.
    for (const double value : {std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(CloudAPIError::rateLimited(value).errorDescription(), soon) << value;
}

} // namespace
