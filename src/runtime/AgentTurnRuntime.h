#pragma once

#include "model/AccountModels.h"
#include "model/ChatModels.h"
#include "runtime/remote/RemoteTurnLink.h"
#include "runtime/Runtime.h"

#include <QObject>
#include <memory>
#include <optional>

class LineProcess;

// What the agent runtimes share: the turn's chat, account and host, where its events go, the
// local process or remote run it reads and what it has gathered so far, and one way to let go
// of the turn. Main thread only.
class AgentTurnRuntime : public QObject, public ResumableChatRuntime, public RemoteReattachableRuntime {
public:
    void cancel() override;
    void stop() override;

protected:
    AgentTurnRuntime(ChatThread thread, Account account, Host host, RuntimeEmit emitEvent);
    ~AgentTurnRuntime() override;

    // Marks the turn stopped and lets go of its process or remote run; `cancelRemoteRun` also
    // asks the remote side to end the agent.
    virtual void end(bool cancelRemoteRun);

    ChatThread m_thread;
    Account m_account;
    Host m_host;
    RuntimeEmit m_emit;
    std::unique_ptr<LineProcess> m_process;
    RemoteTurnLink m_remoteTurn;
    std::optional<QString> m_finalResult;
    std::optional<QString> m_errorText;
    bool m_stopped = false;
};
