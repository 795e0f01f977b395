#include <csignal>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // A client that closed its end is an ordinary case for the tool server, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
