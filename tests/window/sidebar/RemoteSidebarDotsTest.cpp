#include "support/ManualClock.h"
#include "support/SshServer.h"
#include "support/Wait.h"
#include "window/sidebar/ProjectSidebarHeader.h"

#include <QSignalSpy>
#include <QTest>

namespace {
class RemoteSidebarDots : public SshTest {};

// The header's dot on the test sshd: green for the reachable alias, red for the closed port,
// unknown until the first answer; an invalid alias is red without any process.
TEST_F(RemoteSidebarDots, ReachableGreenClosedRedInvalidRedAtOnce)
{
    ManualClock clock;
    const struct {
        QString alias;
        QString connection;
        QString text;
    } cases[] = {
        {SshServer::alias(), "connected", "SSH connecté"},
        {SshServer::closedAlias(), "unavailable", "SSH indisponible"},
        {"-oProxyCommand=touch /tmp/zudev-dot", "unavailable", "SSH indisponible"},
    };
    for (const auto& c : cases) {
        ProjectSidebarHeaderState header;
        header.setAlias(c.alias);
        EXPECT_EQ(header.property("connection").toString(), "unknown") << qPrintable(c.alias);
        header.setActive(true);
        EXPECT_EQ(header.property("connection").toString(), "unknown") << "until the first answer";
        EXPECT_TRUE(QTest::qWaitFor([&] { return header.connected().has_value(); }, 30000)) << qPrintable(c.alias);
        EXPECT_EQ(header.property("connection").toString(), c.connection) << qPrintable(c.alias);
        EXPECT_EQ(header.statusText(), c.text) << qPrintable(c.alias);
    }
    EXPECT_FALSE(QFile::exists("/tmp/zudev-dot")) << "an invalid alias never reaches ssh";
}
} // namespace
