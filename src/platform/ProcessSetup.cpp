#include "platform/ProcessSetup.h"

#include <csignal>

void configureProcessAtStart()
{
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit a write then fails with EFBIG, which SQLite reports as a full disk,
    // instead of the signal ending the application.
    std::signal(SIGXFSZ, SIG_IGN);
}
