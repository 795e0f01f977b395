/*
 * Opens tunnels over the SSH test server to a local page, one per browser session, and ends them
 * in two ways: by removing a chat's sessions, then by telling the app that it terminates. The
 * processes themselves are watched by pid, besides the store's list of keys.
 */
#include "app/ZudevApp.h"
#include "code/browser/BrowserFixture.h"
#include "code/browser/BrowserSessionStore.h"
#include "state/AppServices.h"
#include "support/SshServer.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

class RemoteBrowserTermination : public SshTest {};

// Deleting a chat closes its tabs' tunnels, and quitting closes every tunnel.
TEST_F(RemoteBrowserTermination, ChatRemovalAndQuitEndEveryTunnel)
{
    PageServer server("Quit");
    BrowserSessionStore& store = BrowserSessionStore::shared();
    auto openTunnel = [&](const QString& key) -> pid_t {
        BrowserSession* session = store.session(key, Host{"h", "h", SshServer::alias(), "/"});
        FakeWebView* view = giveFakeWebView(*session);
        session->setAddress(QString("localhost:%1").arg(server.port()));
        session->navigate();
        // The pid is read only after the fake view was asked to load something, which shows that
        // navigation got that far.
        EXPECT_TRUE(waitUntil([&] { return !view->loads.isEmpty(); }, 20000));
        return session->tunnelProcess().value_or(-1);
    };
    const pid_t deleted = openTunnel("deleted:browser:default");
    const pid_t first = openTunnel("kept:browser:default");
    const pid_t second = openTunnel("kept:browser:0A1B2C3D-0000-4000-8000-00000000000A");
    ASSERT_GT(deleted, 0);

    // The chat's name is the part of the key before the first colon, so the tab under "kept" has
    // to survive this.
    AppServices::defaults().browserSessions->remove("deleted");
    EXPECT_TRUE(waitUntil([&] { return !processExists(deleted); }, 5000));
    EXPECT_TRUE(processExists(first));

    ZudevApp app(nullptr);
    app.applicationWillTerminate();
    EXPECT_TRUE(store.keys().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !processExists(first) && !processExists(second); }, 5000));
}
