// libFuzzer target: the terminal emulator against libvterm's own screen (TerminalReference.h).
// Well-formed output, cut anywhere, must show what the library shows for it whole.

#include "TerminalReference.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string difference = terminalfuzz::runDifferential(data, size);
    if (!difference.empty()) {
        std::fprintf(stderr, "TerminalDifferentialFuzz: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
