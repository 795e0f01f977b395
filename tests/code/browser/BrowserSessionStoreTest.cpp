#include "BrowserFixture.h"
#include "code/browser/BrowserSessionStore.h"
#include "support/ManualClock.h"
#include "support/SshServer.h"
#include "support/Wait.h"

#include <QPointer>
#include <gtest/gtest.h>

namespace {

Host remote(const QString& alias)
{
    return Host{"host-" + alias, alias, alias, "/"};
}

} // namespace

TEST(BrowserSessionStore, SessionsAreKeptPerKeyAndHiddenOnesExpire)
{
    ManualClock clock;
    BrowserSessionStore store;
    BrowserSession* shown = store.session("chat:browser:A", std::nullopt);
    EXPECT_EQ(store.session("chat:browser:A", std::nullopt), shown);
    BrowserSession* hidden = store.session("chat:browser:B", std::nullopt);
    BrowserSession* neverShown = store.session("chat:browser:C", std::nullopt);
    store.setVisible("chat:browser:A", true);
    store.setVisible("chat:browser:B", true);
    store.setVisible("unknown", true); // not remembered for a later session either

    clock.advance(200);
    store.setVisible("chat:browser:B", false); // the retention starts now
    clock.advance(120); // the tick at 300 s: C asked for exactly 300 s ago, not more
    EXPECT_TRUE(store.contains("chat:browser:C"));
    clock.advance(60); // tick at 360 s: C closed
    EXPECT_FALSE(store.contains("chat:browser:C"));
    EXPECT_TRUE(store.contains("chat:browser:B"));
    store.session("unknown", std::nullopt);
    clock.advance(240); // tick at 600 s: B hidden 400 s, A visible, "unknown" asked 240 s ago
    EXPECT_FALSE(store.contains("chat:browser:B"));
    EXPECT_TRUE(store.contains("chat:browser:A"));
    EXPECT_TRUE(store.contains("unknown"));
    clock.advance(1000);
    EXPECT_TRUE(store.contains("chat:browser:A"));
    EXPECT_FALSE(store.contains("unknown"));

    // A closed key gets a fresh session.
    QPointer<BrowserSession> closed = hidden;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    Q_UNUSED(neverShown);
    EXPECT_EQ(store.session("chat:browser:A", std::nullopt), shown);
}

TEST(BrowserSessionStore, RemoveByChatOrTabAndStopAll)
{
    BrowserSessionStore store;
    for (const QString& key : {"one:browser:default", "one:browser:AAAA", "one", "onex:browser:default",
                               "two:browser:default"})
        store.session(key, std::nullopt);

    store.remove("nothing");
    store.remove("one:browser:AAA"); // a prefix of a key without ":browser:" after it
    EXPECT_EQ(store.keys().size(), 5);

    store.remove("one");
    QStringList left = store.keys();
    left.sort();
    EXPECT_EQ(left, (QStringList{"onex:browser:default", "two:browser:default"}));

    store.remove("two:browser:default");
    EXPECT_EQ(store.keys(), QStringList{"onex:browser:default"});

    store.stopAll();
    EXPECT_TRUE(store.keys().isEmpty());
}

class RemoteBrowserSessionStore : public SshTest {};

TEST_F(RemoteBrowserSessionStore, ClosingASessionEndsItsTunnel)
{
    PageServer server("Kept");
    ManualClock clock;
    BrowserSessionStore store;
    auto openTunnel = [&](const QString& key) -> pid_t {
        BrowserSession* session = store.session(key, remote(SshServer::alias()));
        FakeWebView* view = giveFakeWebView(*session);
        session->setAddress(QString("localhost:%1").arg(server.port()));
        session->navigate();
        // The probes' waits run on the manual clock.
        EXPECT_TRUE(waitUntil([&] {
            clock.advance(0.1);
            return !view->loads.isEmpty();
        }, 20000)) << qPrintable(session->connectionErrorText());
        return session->tunnelProcess().value_or(-1);
    };

    const pid_t hidden = openTunnel("chat:browser:A");
    store.setVisible("chat:browser:A", false);
    const pid_t shown = openTunnel("chat:browser:B");
    store.setVisible("chat:browser:B", true);
    const pid_t other = openTunnel("other:browser:default");
    store.setVisible("other:browser:default", true);
    ASSERT_GT(hidden, 0);

    // Hidden more than 300 s: closed at the minute's check that follows.
    clock.advance(301);
    clock.advance(60);
    EXPECT_FALSE(store.contains("chat:browser:A"));
    EXPECT_TRUE(waitUntil([&] { return !processExists(hidden); }, 5000));
    EXPECT_TRUE(processExists(shown));

    // A changed machine closes the tunnel but keeps the session.
    BrowserSession* session = store.session("chat:browser:B", remote("elsewhere"));
    EXPECT_FALSE(session->tunnelProcess());
    EXPECT_TRUE(waitUntil([&] { return !processExists(shown); }, 5000));

    store.stopAll();
    EXPECT_TRUE(waitUntil([&] { return !processExists(other); }, 5000));
}
