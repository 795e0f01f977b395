#include "state/AppModel.h"

#include "code/terminal/TerminalView.h"
#include "model/ZudevError.h"
#include "runtime/terminal/TerminalSession.h"
#include "runtime/Utilities.h"

#include <QFileInfo>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {
// A shell that ignores the hang-up is killed this long after it.
constexpr double terminalKillGraceSeconds = 2;
// The first grid, before a view tells its own size.
constexpr double initialTerminalWidth = 440;
constexpr double initialTerminalHeight = 330;

QString loginShell()
{
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_shell && *entry->pw_shell) {
        const QString shell = QString::fromLocal8Bit(entry->pw_shell);
        if (QFileInfo(shell).isExecutable()) return shell;
    }
    return QStringLiteral("/bin/sh");
}

// The inherited environment, telling programs what the emulator understands.
QProcessEnvironment terminalEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    environment.insert(QStringLiteral("COLORTERM"), QStringLiteral("truecolor"));
    return environment;
}
} // namespace

TerminalSession* AppModel::terminalSession(const ChatThread& thread, const Host& host)
{
    ChatState& state = mutableChatState(thread.id);
    if (state.terminalSession) return state.terminalSession;

    const QSize grid = TerminalView::gridFor(QSizeF(initialTerminalWidth, initialTerminalHeight));
    auto* session = new TerminalSession(grid.height(), grid.width(), this);
    state.terminalSession = session;
    if (host.sshAlias) {
        if (!validSSHAlias(*host.sshAlias)) {
            session->showMessage(QStringLiteral("Alias SSH invalide.\r\n"));
            return session;
        }
        const QString command = QStringLiteral("cd ") + shellQuoted(thread.workDirectory)
                                + QStringLiteral(" && exec \"${SHELL:-/bin/bash}\" -l");
        session->start({QStringLiteral("/usr/bin/ssh"), zudevSSHArguments(*host.sshAlias, command, true, 15, true, true),
                        std::nullopt, terminalEnvironment()},
                       terminalKillGraceSeconds);
        return session;
    }
    // A file at the folder's path would fail in the child's chdir: only a folder will do.
    if (!QFileInfo(thread.workDirectory).isDir()) {
        session->showMessage(missingFolderText(thread.workDirectory) + QStringLiteral("\r\n"));
        return session;
    }
    session->start({loginShell(), {QStringLiteral("-l")}, thread.workDirectory, terminalEnvironment()},
                   terminalKillGraceSeconds);
    return session;
}

TerminalSession* AppModel::terminalSessionFor(const QString& threadID)
{
    for (const ChatThread& thread : m_threads) {
        if (thread.id != threadID) continue;
        const std::optional<Host> machine = host(thread);
        return machine ? terminalSession(thread, *machine) : nullptr;
    }
    return nullptr;
}

int AppModel::terminalEpoch(const QString& threadID) const
{
    return chatState(threadID).terminalEpoch;
}

void AppModel::restartTerminal(const QString& threadID)
{
    stopTerminalProcess(threadID);
    ++mutableChatState(threadID).terminalEpoch;
    Q_EMIT terminalEpochChanged(threadID);
}

void AppModel::stopTerminalProcess(const QString& threadID)
{
    ChatState& state = mutableChatState(threadID);
    if (!state.terminalSession) return;
    TerminalSession* session = state.terminalSession;
    state.terminalSession.clear();
    // Hang-up now, the kill signal after the grace if the group is still there; the process
    // layer's reaper collects the child. Deleting the session closes the terminal too.
    session->terminate();
    session->deleteLater();
}
