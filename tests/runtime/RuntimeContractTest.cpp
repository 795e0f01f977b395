/*
 * Runs the shared RuntimeContract suite against a small runtime built on a shell process, and
 * separately pins the positions of RuntimeEvent's alternatives. ShellSubject builds runtimes that
 * differ only in program and script. In each, LineProcess callbacks turn output lines and the exit
 * into events, and one stopped flag decides whether they may still emit.
 */
#include "model/ZudevError.h"
#include "runtime/process/LineProcess.h"
#include "support/RuntimeContract.h"

namespace {
// The smallest runtime over a line process: each output line is streamed text, the exit ends the
// turn. It keeps the suite itself honest until the agents' runtimes instantiate it.
class ShellRuntime final : public ChatRuntime {
public:
    ShellRuntime(QString program, QString script, RuntimeEmit emitEvent)
        : m_program(std::move(program)), m_script(std::move(script)), m_emit(std::move(emitEvent))
    {
    }

    void send(const QList<ChatMessage>&, const QList<ChatAttachment>&, const AttachmentPaths&,
              const std::optional<QString>&) override
    {
        // m_process is never cleared, so a runtime serves a single send; a second one throws even
        // after the first turn has ended.
        if (m_process) throw ZudevError::processFailed(QStringLiteral("Le shell traite déjà un message."));
        auto process = std::make_unique<LineProcess>(m_program, QStringList{QStringLiteral("-c"), m_script});
        process->onLine = [this](const QString& line) {
            // Lines can still arrive after a stop; dropping them keeps text from following the end
            // of the turn.
            if (m_stopped) return;
            m_text += line;
            m_emit(RuntimeEvents::Delta{line});
        };
        process->onExit = [this](int status) {
            if (m_stopped) return;
            m_stopped = true;
            // Lines are joined without a separator, so "un" and "deux" end as "undeux". A non-zero
            // exit gives no final text, only a failed completion.
            if (status == 0) m_emit(RuntimeEvents::FinalText{m_text});
            m_emit(RuntimeEvents::Completed{status == 0, status == 0 ? std::nullopt : std::optional<QString>("échec")});
        };
        process->start();
        // The process is stored only once start has returned. If start throws, m_process stays
        // empty and no status is sent.
        m_process = std::move(process);
        m_emit(RuntimeEvents::Status{QStringLiteral("Le shell travaille…")});
    }
    void cancel() override
    {
        // Stopping first sets the flag, so the exit that follows the termination doesn't emit a
        // completion of its own.
        stop();
        m_emit(RuntimeEvents::Completed{false, std::nullopt});
    }
    void stop() override
    {
        m_stopped = true;
        if (m_process && m_process->isRunning()) m_process->terminate();
    }

private:
    QString m_program;
    QString m_script;
    RuntimeEmit m_emit;
    std::unique_ptr<LineProcess> m_process;
    QString m_text;
    bool m_stopped = false;
};

class ShellSubject final : public RuntimeContractSubject {
public:
    std::unique_ptr<ChatRuntime> makeRuntime(RuntimeEmit emitEvent) override
    {
        return std::make_unique<ShellRuntime>("/bin/sh", "echo un; echo deux", std::move(emitEvent));
    }
    std::unique_ptr<ChatRuntime> makeLongRuntime(RuntimeEmit emitEvent) override
    {
        return std::make_unique<ShellRuntime>("/bin/sh", "echo un; sleep 2; echo deux", std::move(emitEvent));
    }
    std::unique_ptr<ChatRuntime> makeUnrunnableRuntime(RuntimeEmit emitEvent) override
    {
        return std::make_unique<ShellRuntime>("/nonexistent/sh", "true", std::move(emitEvent));
    }
    // Must match the sleep 2 in makeLongRuntime's script.
    int longTurnMilliseconds() const override { return 2000; }
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Shell, RuntimeContract,
                         testing::Values(RuntimeContractCase{"lineProcess", [] { return std::make_unique<ShellSubject>(); }}),
                         RuntimeContract::caseName);

TEST(RuntimeEvent, CasesKeepTheirOrder)
{
    EXPECT_EQ(RuntimeEvent(RuntimeEvents::Delta{}).index(), 0u);
    EXPECT_EQ(RuntimeEvent(RuntimeEvents::FinalCandidate{}).index(), 2u);
    EXPECT_EQ(RuntimeEvent(RuntimeEvents::Timeline{}).index(), 5u);
    EXPECT_EQ(RuntimeEvent(RuntimeEvents::RemoteOffset{}).index(), 9u);
    EXPECT_EQ(RuntimeEvent(RuntimeEvents::Completed{}).index(), 11u);
    EXPECT_EQ(RuntimeEvent(RuntimeEvents::AgentProcess{}).index(), 12u);
    // Catches an added alternative even at a place where the indices above don't move.
    EXPECT_EQ(std::variant_size_v<RuntimeEvent>, 13u);
}
