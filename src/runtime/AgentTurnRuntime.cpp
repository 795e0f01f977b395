/*
 * Ends an agent's turn: cancel() and stop() both go through end(), which marks the turn stopped
 * and drops its process or remote run.
 */
#include "runtime/AgentTurnRuntime.h"

#include "runtime/process/LineProcess.h"

AgentTurnRuntime::AgentTurnRuntime(ChatThread thread, Account account, Host host, RuntimeEmit emitEvent)
    : m_thread(std::move(thread)), m_account(std::move(account)), m_host(std::move(host)), m_emit(std::move(emitEvent))
{
}

// Defined here, where LineProcess is a complete type that the unique_ptr can delete.
AgentTurnRuntime::~AgentTurnRuntime() = default;

void AgentTurnRuntime::cancel()
{
    end(true);
    m_emit(RuntimeEvents::Completed{false, std::nullopt});
}

void AgentTurnRuntime::stop()
{
    end(false);
}

void AgentTurnRuntime::end(bool cancelRemoteRun)
{
    m_stopped = true;
    m_remoteTurn.release(cancelRemoteRun);
    if (m_process) {
        m_process->terminate();
        m_process.reset();
    }
}
