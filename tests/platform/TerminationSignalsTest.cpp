#include "platform/TerminationSignals.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <csignal>
#include <gtest/gtest.h>

namespace {
sighandler_t currentHandler(int signal)
{
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    return action.sa_handler;
}
} // namespace

// A logout's SIGHUP and a `kill`'s SIGTERM reach the event loop instead of ending the process, and
// the dispositions found before are back once the object goes.
TEST(TerminationSignals, EachSignalReachesTheLoopAndTheOldDispositionComesBack)
{
    for (const int signal : {SIGTERM, SIGHUP}) {
        const sighandler_t before = currentHandler(signal);
        {
            TerminationSignals handler;
            QSignalSpy received(&handler, &TerminationSignals::received);
            ASSERT_EQ(::raise(signal), 0);
            // A second one before the loop reads the first: one wake-up is enough.
            ASSERT_EQ(::raise(signal), 0);
            ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); })) << signal;
            EXPECT_EQ(received.constFirst().constFirst().toInt(), signal);
            QCoreApplication::processEvents();
            EXPECT_EQ(received.size(), 1) << signal;
        }
        EXPECT_EQ(currentHandler(signal), before) << signal;
    }
}
