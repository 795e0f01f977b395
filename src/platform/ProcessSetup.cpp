#include "platform/ProcessSetup.h"

#include <csignal>

void configureProcessAtStart()
{
    std::signal(SIGPIPE, SIG_IGN);
}
