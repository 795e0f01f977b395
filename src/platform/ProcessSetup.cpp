#include "platform/ProcessSetup.h"

#include <csignal>
#include <malloc.h>

void configureProcessAtStart()
{
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit a write then fails with EFBIG, which SQLite reports as a full disk,
    // instead of the signal ending the application.
    std::signal(SIGXFSZ, SIG_IGN);
    // Large buffers (a long answer, its block lists) grow by reallocation. With the allocator's
    // sliding threshold they land in the heap once one was freed, and each growth leaves a hole
    // the next cannot use, so the process keeps about twice what it holds. Mapped apart, they
    // grow in place and go back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}
