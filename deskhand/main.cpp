// Deskhand: the desktop tool server that an agent starts, speaking JSON-RPC on its standard
// input and output. Usage: Deskhand [capture folder]
#include "deskhand/CaptureFolder.h"
#include "deskhand/ToolServer.h"
#include "deskhand/X11Desktop.h"

#include <QFile>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    // A client that goes away must end the loop through a failed write, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Standard error belongs to the agent's terminal: libraries must not write there either.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    const bool given = argc > 1;
    const QString captureDirectory = given ? QFile::decodeName(argv[1]) : deskhand::CaptureFolder::defaultDirectory();
    deskhand::X11Desktop desktop;
    deskhand::ToolServer server(desktop, captureDirectory, !given);
    return server.serve(STDIN_FILENO, STDOUT_FILENO);
}
