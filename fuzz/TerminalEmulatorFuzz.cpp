// libFuzzer target for the terminal emulator: a program's output, cut into writes, with resizes
// in between (see TerminalEmulatorInput.h). A crash, a hang, a broken screen or a sequence the
// guard lets through past what libvterm holds are findings.

#include "TerminalEmulatorInput.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string failure = terminalfuzz::run(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "TerminalEmulatorFuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
