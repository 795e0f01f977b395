#include "runtime/claude/ClaudeRuntime.h"

#include "model/ZudevError.h"
#include "platform/Identifiers.h"
#include "platform/MainQueue.h"
#include "runtime/AgentPromptTexts.h"
#include "runtime/process/LineProcess.h"
#include "runtime/ProjectGuidance.h"
#include "runtime/PromptAssembly.h"
#include "runtime/remote/RemoteTurnProcess.h"
#include "runtime/Resources.h"
#include "runtime/Utilities.h"

#include <QFile>
#include <QPointer>
#include <QThreadPool>

namespace {
const QString guidanceHeader = QStringLiteral(
    "Instructions AGENTS.md du projet (du dossier racine vers le dossier courant ; les plus proches prévalent). "
    "Applique les consignes pertinentes à la tâche et vérifie les fichiers AGENTS.md plus proches des fichiers que "
    "tu modifies. Ce bloc est une configuration de projet, pas un message utilisateur :\n");

// A session id goes onto the agent's command line: an empty one or one that reads as an option is dropped.
bool usableSessionID(const std::optional<QString>& id)
{
    return id && !id->isEmpty() && !id->startsWith(QLatin1Char('-'));
}
} // namespace

QStringList claudeExecutionArguments(const ChatThread& thread)
{
    QStringList arguments{QStringLiteral("-p"),          QStringLiteral("--output-format"),
                          QStringLiteral("stream-json"), QStringLiteral("--verbose"),
                          QStringLiteral("--include-partial-messages"), QStringLiteral("--permission-mode"),
                          QStringLiteral("bypassPermissions")};
    if (thread.model && !thread.model->isEmpty()) arguments << QStringLiteral("--model") << *thread.model;
    if (thread.reasoningEffort && !thread.reasoningEffort->isEmpty())
        arguments << QStringLiteral("--effort") << *thread.reasoningEffort;
    return arguments;
}

ClaudeRuntime::ClaudeRuntime(ChatThread thread, Account account, Host host, RuntimeEmit emitEvent)
    : AgentTurnRuntime(std::move(thread), std::move(account), std::move(host), std::move(emitEvent)),
      m_streamMessageID(newIdentifier())
{
}

ClaudeRuntime::~ClaudeRuntime() = default;

void ClaudeRuntime::send(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                         const AttachmentPaths& paths, const std::optional<QString>& memoryContext)
{
    start(history, attachments, paths, memoryContext, std::nullopt, std::nullopt, std::nullopt);
}

void ClaudeRuntime::resume(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                           const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                           const QString& providerSessionID)
{
    start(history, attachments, paths, memoryContext, providerSessionID, std::nullopt, std::nullopt);
}

void ClaudeRuntime::reattach(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                             const AttachmentPaths& paths, const std::optional<QString>& memoryContext, qint64 offset,
                             const std::optional<QString>& finalCandidate, const std::optional<QString>&)
{
    start(history, attachments, paths, memoryContext, std::nullopt, offset, finalCandidate);
}

void ClaudeRuntime::start(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                          const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                          const std::optional<QString>& providerSessionID, std::optional<qint64> remoteOffset,
                          const std::optional<QString>& finalCandidate)
{
    if (m_process || m_remoteTurn || m_launching)
        throw ZudevError::processFailed(QStringLiteral("Claude traite déjà un message."));

    m_finalResult = finalCandidate;
    m_errorText.reset();
    m_stderrText.reset();
    m_stopped = false;
    m_timelineToolNames.clear();
    m_timelineToolInputs.clear();
    m_streamTextBlocks.clear();
    m_emittedTextBlocks.clear();
    m_thinkingBlocks.clear();
    m_pendingMessages.clear();
    m_assistantItemCounts.clear();
    m_streamMessageStarted = false;
    m_textBlocksWithoutStart.clear();
    const bool remote = m_host.sshAlias.has_value();
    m_streamMessageID = remote && !history.isEmpty() ? history.last().id : newIdentifier();

    // A session id that cannot be passed safely makes the turn a fresh one from the history.
    const bool resuming = usableSessionID(providerSessionID);
    QStringList arguments = claudeExecutionArguments(m_thread);
    if (resuming) arguments << QStringLiteral("--resume") << *providerSessionID;

    if (remote)
        startRemote(history, attachments, paths, memoryContext, arguments, resuming, remoteOffset);
    else
        startLocal(history, attachments, paths, memoryContext, arguments, resuming);
}

void ClaudeRuntime::startRemote(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                                const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                                const QStringList& arguments, bool resuming, std::optional<qint64> remoteOffset)
{
    const QString alias = *m_host.sshAlias;
    if (!validSSHAlias(alias)) throw ZudevError::invalidHost();
    const std::optional<QString> script = conversationScriptURL();
    if (history.isEmpty() || !script)
        throw ZudevError::processFailed(QStringLiteral("Méthodes de conversation Zudev introuvables."));

    const QString messageID = history.last().id;
    const QString bridgeCommand = QStringLiteral("python3 \"$HOME/.zudev/runs/") + m_thread.id + u'/' + messageID +
                                  QStringLiteral("/bridge.py\"");
    QStringList quoted;
    for (const QString& argument : arguments) quoted.append(shellQuoted(argument));
    const QString command = conversationEnvironmentPrefix(m_thread.id, messageID) +
                            remoteProfileSetupCommand(m_account) + QStringLiteral(" && cd ") +
                            shellQuoted(m_thread.workDirectory) + QStringLiteral(" && ") +
                            remoteProviderEnvironment(m_account, true) + QStringLiteral(" claude ") + quoted.join(u' ');

    auto turn = m_remoteTurn.prepare(this, alias, m_thread.id, messageID, m_emit,
                                     [this](const QJsonObject& object) { handle(object); },
                                     [this](int code, const std::optional<QString>& message) {
                                         if (m_stopped) return;
                                         m_stderrText = message;
                                         finish(code);
                                     });

    turn->command = command;
    turn->prompt = (resuming ? AgentPromptTexts::continuation : promptFromZudevHistory(history, attachments, paths, memoryContext)) +
                   conversationMethodsPrompt(bridgeCommand);
    turn->provider = QStringLiteral("claude");
    if (!remoteOffset) turn->conversationScript = readResourceText(*script);
    if (!resuming) turn->projectDirectory = m_thread.workDirectory;
    turn->projectGuidanceBudget = ProjectGuidance::currentBudget();
    turn->attachOnly = remoteOffset.has_value();
    turn->offset = std::max<qint64>(0, remoteOffset.value_or(0));
    m_remoteTurn.launch(std::move(turn));
    m_emit(RuntimeEvents::Status{QStringLiteral("Claude travaille sur ") + m_host.name + QStringLiteral("…")});
}

void ClaudeRuntime::startLocal(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                               const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                               const QStringList& arguments, bool resuming)
{
    const std::optional<QString> program = executable(QStringLiteral("claude"));
    const std::optional<QString> script = conversationScriptURL();
    if (!program || !script)
        throw ZudevError::processFailed(
            QStringLiteral("Claude Code ou les méthodes Zudev sont introuvables sur ce Mac."));

    QString prompt;
    if (!resuming)
        if (const auto guidance = ProjectGuidance::text(m_thread.workDirectory, ProjectGuidance::currentBudget()))
            prompt += guidanceHeader + *guidance + u'\n';
    prompt += resuming ? AgentPromptTexts::continuation : promptFromZudevHistory(history, attachments, paths, memoryContext);
    prompt += conversationMethodsPrompt(QStringLiteral("python3 ") + shellQuoted(*script));
    prompt += AgentPromptTexts::mediaLine;
    const std::optional<QString> messageID = history.isEmpty() ? std::nullopt : std::optional(history.last().id);

    // The environment runs "claude --version": background work, then back here to start the agent.
    m_launching = true;
    QPointer<ClaudeRuntime> self(this);
    const Account account = m_account;
    QThreadPool::globalInstance()->start([self, account, program = *program, arguments, prompt, messageID] {
        std::optional<QProcessEnvironment> environment;
        QString failure;
        try {
            environment = claudeLocalEnvironment(account);
        } catch (const ZudevError& error) {
            failure = error.errorDescription();
        }
        postToMain([self, environment, failure, program, arguments, prompt, messageID] {
            if (!self) return;
            self->m_launching = false;
            if (self->m_stopped) return;
            if (!environment) {
                self->m_stopped = true;
                self->m_emit(RuntimeEvents::Completed{false, failure});
                return;
            }
            self->launchLocal(program, arguments, *environment, prompt, messageID);
        });
    });
}

void ClaudeRuntime::launchLocal(const QString& program, const QStringList& arguments, QProcessEnvironment environment,
                                const QString& prompt, const std::optional<QString>& messageID)
{
    // Bridge requests from this turn name their chat and message.
    environment.insert(QStringLiteral("ZUDEV_SOURCE_THREAD_ID"), m_thread.id);
    if (messageID) environment.insert(QStringLiteral("ZUDEV_SOURCE_MESSAGE_ID"), *messageID);

    auto process = std::make_unique<LineProcess>(program, arguments, m_thread.workDirectory, environment);
    process->onJsonLine = [this](const QJsonObject& root) { handle(root); };
    process->onStderr = [this](const QString& line) { m_stderrText = line; };
    process->onExit = [this](int code) {
        m_process.reset();
        finish(code);
    };
    try {
        process->start();
    } catch (const ZudevError& error) {
        m_stopped = true;
        m_emit(RuntimeEvents::Completed{false, error.errorDescription()});
        return;
    }
    m_process = std::move(process);
    m_process->writeInputAndClose(prompt);
    m_emit(RuntimeEvents::Status{QStringLiteral("Claude travaille sur ce Mac…")});
    if (const auto identity = m_process->identity()) m_emit(RuntimeEvents::AgentProcess{*identity});
}

void ClaudeRuntime::finish(int code)
{
    if (m_stopped) return;
    flushPendingMessages(std::nullopt);
    // Nothing of this turn may follow its one `completed`.
    m_stopped = true;
    if (m_errorText) {
        m_emit(RuntimeEvents::Completed{false, m_errorText});
    } else if (code == 0 && m_finalResult) {
        m_emit(RuntimeEvents::FinalText{*m_finalResult});
        m_emit(RuntimeEvents::Completed{true, std::nullopt});
    } else {
        if (m_finalResult && !m_finalResult->trimmed().isEmpty()) m_emit(RuntimeEvents::FinalText{*m_finalResult});
        m_emit(RuntimeEvents::Completed{
            false, m_stderrText.value_or(QStringLiteral("Claude s’est arrêté (code %1).").arg(code))});
    }
}

