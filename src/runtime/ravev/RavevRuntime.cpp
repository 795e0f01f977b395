/*
 * Runs one turn of the agent's command line, as a local process or through ssh, and turns its JSON
 * lines into runtime events. send(), resume() and reattach() differ only in what they hand to
 * start(), which builds the arguments and prompt and launches the process; handle() then receives
 * each object until the exit. Once the agent names its session, a monitor reports sub-agents from
 * the rollout files in parallel. The exit leads to one last scan and then to finish(), which emits
 * the closing event. m_stopped ties this together: once set, late callbacks emit nothing, so
 * background work posts its results to the main thread and tests it there.
 */
#include "runtime/ravev/RavevRuntime.h"

#include "model/ZudevError.h"
#include "platform/Identifiers.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "runtime/AgentPromptTexts.h"
#include "runtime/process/LineProcess.h"
#include "runtime/ProjectGuidance.h"
#include "runtime/PromptAssembly.h"
#include "runtime/ravev/RavevEventMapping.h"
#include "runtime/ravev/RavevRolloutScanner.h"
#include "runtime/ravev/RemoteRavevRolloutScanner.h"
#include "runtime/remote/RemoteTurnProcess.h"
#include "runtime/Resources.h"
#include "runtime/Utilities.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace {
// A JSON string literal, quotes included (Qt leaves slashes unescaped).
QString quoted(const QString& text)
{
    // QJsonDocument takes only an array or an object at its top level, so the text is wrapped in
    // an array and the two brackets are cut off: ["a"] is 5 bytes, and the 3 from index 1 are the
    // literal.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Lines matched here never become the turn's error text, where they would replace a more useful
// message.
bool ignoredStderr(const QString& line)
{
    return line.isEmpty() || line.startsWith(QLatin1String("version mismatch: client ")) ||
           line.startsWith(QLatin1String("download v")) || line == QLatin1String("Direct connections disabled.");
}

// The id is passed as a bare argument after "resume", where a leading dash would make it read as
// an option.
bool usableSessionID(const std::optional<QString>& id)
{
    return id && !id->isEmpty() && !id->startsWith(QLatin1Char('-'));
}
} // namespace

// Expects the server beside the application's own executable; without a runnable file there the
// turn goes on without the computer tools.
std::optional<QString> computerServerExecutable()
{
    const QString own = RavevRuntime::applicationExecutable.value_or(QCoreApplication::applicationFilePath());
    if (own.isEmpty()) return std::nullopt;
    const QString path = QFileInfo(own).absolutePath() + QStringLiteral("/Deskhand");
    const QFileInfo server(path);
    if (!server.isFile() || !server.isExecutable()) return std::nullopt;
    return path;
}

QString computerCaptureDirectory(const QString& threadID)
{
    return applicationSupportDirectory() + QStringLiteral("/ComputerCaptures/") + threadID;
}

// The list must end with "-", which makes the agent read its prompt from standard input: start()
// inserts the resume arguments just before that last element.
QStringList ravevExecutionArguments(const ChatThread& thread, const QList<ChatAttachment>& attachments,
                                    const AttachmentPaths& paths, const std::optional<QString>& computerExecutable)
{
    QStringList arguments{QStringLiteral("exec"),
                          QStringLiteral("--json"),
                          QStringLiteral("--skip-git-repo-check"),
                          QStringLiteral("--sandbox"),
                          QStringLiteral("danger-full-access"),
                          QStringLiteral("-c"),
                          QStringLiteral("approval_policy=\"never\""),
                          QStringLiteral("-c"),
                          QStringLiteral("cli_auth_credentials_store=\"file\""),
                          QStringLiteral("-c"),
                          QStringLiteral("project_doc_max_bytes=") + QString::number(ProjectGuidance::currentBudget()),
                          QStringLiteral("-C"),
                          thread.workDirectory};
    if (computerExecutable) {
        // Both values are quoted because a path may hold spaces or quotes. The capture folder is
        // the server's single argument, the same folder start() clears of its last capture.
        arguments << QStringLiteral("-c") << QStringLiteral("mcp_servers.deskhand_server.command=") + quoted(*computerExecutable)
                  << QStringLiteral("-c")
                  << QStringLiteral("mcp_servers.deskhand_server.args=[") + quoted(computerCaptureDirectory(thread.id)) +
                         u']';
    }
    if (thread.model && !thread.model->isEmpty()) arguments << QStringLiteral("-m") << *thread.model;
    // Quoted as a JSON string: a raw value could end the override's text and add keys of its own.
    if (thread.reasoningEffort && !thread.reasoningEffort->isEmpty())
        arguments << QStringLiteral("-c") << QStringLiteral("model_reasoning_effort=") + quoted(*thread.reasoningEffort);
    // Only images are passed as files. An attachment without an entry in `paths` falls back to its
    // local path.
    for (const ChatAttachment& attachment : attachments)
        if (attachment.mimeType.startsWith(QLatin1String("image/")))
            arguments << QStringLiteral("-i") << paths.value(attachment.id, attachment.localPath);
    arguments << QStringLiteral("-");
    return arguments;
}

RavevRuntime::RavevRuntime(ChatThread thread, Account account, Host host, RuntimeEmit emitEvent)
    : AgentTurnRuntime(std::move(thread), std::move(account), std::move(host), std::move(emitEvent)),
      m_eventNamespace(newIdentifier())
{
}

// The local monitor loops on a pool thread until its flag is set and does not notice by itself
// that the runtime is gone, so the flag must be set here.
RavevRuntime::~RavevRuntime()
{
    stopRolloutMonitor();
}

void RavevRuntime::send(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                        const AttachmentPaths& paths, const std::optional<QString>& memoryContext)
{
    start(history, attachments, paths, memoryContext, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

void RavevRuntime::resume(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                          const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                          const QString& providerSessionID)
{
    start(history, attachments, paths, memoryContext, providerSessionID, std::nullopt, std::nullopt, std::nullopt);
}

void RavevRuntime::reattach(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                            const AttachmentPaths& paths, const std::optional<QString>& memoryContext, qint64 offset,
                            const std::optional<QString>& finalCandidate,
                            const std::optional<QString>& providerSessionID)
{
    // The known session id goes in the last parameter, not in the one that resumes: the run
    // already exists, so no "resume" argument is wanted, but the id is still needed for the last
    // rollout scan.
    start(history, attachments, paths, memoryContext, std::nullopt, offset, finalCandidate, providerSessionID);
}

// Throws before launching anything when the account, the history, the alias or the executable is
// unusable. `remoteOffset` being set, even to 0, is what marks a reattachment.
void RavevRuntime::start(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                         const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                         const std::optional<QString>& providerSessionID, std::optional<qint64> remoteOffset,
                         const std::optional<QString>& finalCandidate,
                         const std::optional<QString>& knownProviderSessionID)
{
    if (m_account.provider != Provider::ravev)
        throw ZudevError::processFailed(QStringLiteral("La CLI Ravev est réservée aux comptes Ravev."));
    // Tested before any member is reset, so a refused call leaves the running turn's state
    // untouched.
    if (m_process || m_remoteTurn) throw ZudevError::processFailed(QStringLiteral("Ravev traite déjà un message."));

    // On reattachment this is the answer already seen; if the remaining output holds no newer
    // message, the turn still ends with it.
    m_finalResult = finalCandidate;
    m_errorText.reset();
    // finish() and end() leave this set, and handle() would drop every event of the new turn if it
    // stayed so.
    m_stopped = false;
    m_providerThreadID = usableSessionID(knownProviderSessionID) ? knownProviderSessionID : std::nullopt;
    stopRolloutMonitor();

    const bool remote = m_host.sshAlias.has_value();
    std::optional<QString> server;
    if (remote) {
        // Derived from the message, not random, so that reattaching to the same run gives its
        // timeline rows the same ids again.
        m_eventNamespace = history.isEmpty() ? newIdentifier() : history.last().id;
    } else if ((server = computerServerExecutable())) {
        // Otherwise a capture left by an earlier turn would still be there when this one begins.
        QFile::remove(computerCaptureDirectory(m_thread.id) + QStringLiteral("/latest.png"));
    }
    QStringList arguments = ravevExecutionArguments(m_thread, attachments, paths, server);
    // A session id that cannot be passed safely makes the turn a fresh one from the history.
    const bool resuming = usableSessionID(providerSessionID);
    if (resuming) {
        // Two insertions before the last element: "-" becomes "resume" "-", then "resume" id "-".
        arguments.insert(arguments.size() - 1, QStringLiteral("resume"));
        arguments.insert(arguments.size() - 1, *providerSessionID);
    }

    const std::optional<QString> script = conversationScriptURL();
    // Also protects history.last() below, which needs at least one message.
    if (history.isEmpty() || !script)
        throw ZudevError::processFailed(QStringLiteral("Méthodes de conversation Zudev introuvables."));
    const QString messageID = history.last().id;
    // The remote path is specific to this thread and message, and $HOME stays inside double quotes
    // so that the remote shell expands it.
    const QString scriptCommand =
        remote ? QStringLiteral("python3 \"$HOME/.zudev/runs/") + m_thread.id + u'/' + messageID + QStringLiteral("/bridge.py\"")
               : QStringLiteral("python3 ") + shellQuoted(*script);
    // A resumed session already holds the conversation, so only a continuation text is sent; a
    // fresh one gets the whole history.
    QString prompt = resuming ? AgentPromptTexts::continuation
                              : promptFromZudevHistory(history, attachments, paths, memoryContext);
    prompt += conversationMethodsPrompt(scriptCommand);
    if (!remote) prompt += AgentPromptTexts::mediaLine;

    if (remote) {
        const QString alias = *m_host.sshAlias;
        // Checked before the alias is handed to the code that launches the remote turn.
        if (!validSSHAlias(alias)) throw ZudevError::invalidHost();
        auto turn = m_remoteTurn.prepare(
            this, alias, m_thread.id, messageID, m_emit, [this](const QJsonObject& object) { handle(object); },
            [this](int code, const std::optional<QString>& message) {
                if (m_stopped) return;
                // A message given with the exit replaces any error collected from the events;
                // without one, the collected error stands.
                if (message) m_errorText = message;
                finishAfterRolloutScan(code);
            });
        turn->command = conversationEnvironmentPrefix(m_thread.id, messageID) + remoteRavevCommand(m_account, arguments);
        turn->prompt = prompt;
        turn->provider = QStringLiteral("ravev");
        // A reattached run sends no script, as it only follows a run launched earlier.
        if (!remoteOffset) turn->conversationScript = readResourceText(*script);
        turn->projectGuidanceBudget = 0;
        turn->attachOnly = remoteOffset.has_value();
        // A new run starts at 0, and a negative offset is raised to 0.
        turn->offset = std::max<qint64>(0, remoteOffset.value_or(0));
        m_remoteTurn.launch(std::move(turn));
        m_emit(RuntimeEvents::Status{QStringLiteral("Ravev travaille sur ") + m_host.name + QStringLiteral("…")});
        return;
    }

    const std::optional<QString> program = ravevExecutable();
    if (!program) throw ZudevError::missingExecutable(QStringLiteral("ravev"), ravevExecutableFolders());
    QProcessEnvironment environment = processEnvironment(m_account);
    // These two variables tell whatever the agent launches which thread and message it works for.
    environment.insert(QStringLiteral("ZUDEV_SOURCE_THREAD_ID"), m_thread.id);
    environment.insert(QStringLiteral("ZUDEV_SOURCE_MESSAGE_ID"), messageID);
    auto process = std::make_unique<LineProcess>(*program, arguments, std::nullopt, environment);
    process->onJsonLine = [this](const QJsonObject& object) { handle(object); };
    process->onStderr = [this](const QString& line) {
        // Each line replaces the one before, so the last one that is not ignored remains. It is
        // shown only if the turn ends in failure.
        if (!m_stopped && !ignoredStderr(line)) m_errorText = line;
    };
    process->onExit = [this](int code) {
        m_process.reset();
        if (!m_stopped) finishAfterRolloutScan(code);
    };
    process->start();
    // Stored only after start() has succeeded: if that throws, m_process stays empty and the
    // runtime can take another turn.
    m_process = std::move(process);
    // Closing the input marks the end of the prompt; an agent reading up to the end of its input
    // would otherwise keep waiting.
    m_process->writeInputAndClose(prompt);
    m_emit(RuntimeEvents::Status{QStringLiteral("Ravev travaille…")});
    if (const auto identity = m_process->identity()) m_emit(RuntimeEvents::AgentProcess{*identity});
}

void RavevRuntime::handle(const QString& line)
{
    if (m_stopped) return;
    // A line that is no JSON object becomes an empty object, which the other overload ignores for
    // lack of a type.
    handle(QJsonDocument::fromJson(line.toUtf8()).object());
}

// Failures seen here are only recorded in m_errorText. The turn ends when the process exits, so
// events that follow an error are still handled.
void RavevRuntime::handle(const QJsonObject& object)
{
    if (m_stopped) return;
    const QJsonValue typeValue = object.value(QLatin1String("type"));
    if (!typeValue.isString()) return;
    const QString type = typeValue.toString();

    if (type == QLatin1String("thread.started")) {
        const QJsonValue id = object.value(QLatin1String("thread_id"));
        // An id that could pass for an option never reaches a later command line.
        if (!id.isString() || !usableSessionID(id.toString())) return;
        m_providerThreadID = id.toString();
        m_emit(RuntimeEvents::ProviderSession{*m_providerThreadID});
        // The monitor can only start now, because rollout files are matched by this id.
        startRolloutMonitor(*m_providerThreadID);
    } else if (type == QLatin1String("item.started") || type == QLatin1String("item.updated") ||
               type == QLatin1String("item.completed")) {
        const QJsonValue itemValue = object.value(QLatin1String("item"));
        if (!itemValue.isObject()) return;
        const QJsonObject item = itemValue.toObject();
        // Takes the whole event, unlike the two mappings below, which take the item.
        for (const SubagentUpdate& update : ravevSubagentUpdates(object)) m_emit(RuntimeEvents::Subagent{update});
        const QJsonValue text = item.value(QLatin1String("text"));
        if (item.value(QLatin1String("type")) == QLatin1String("agent_message") &&
            type == QLatin1String("item.completed") && text.isString()) {
            // An agent may send several messages in a turn; each replaces the previous one, so the
            // last is the answer.
            m_finalResult = text.toString();
            m_emit(RuntimeEvents::FinalCandidate{*m_finalResult});
        }
        if (const auto row = ravevTimelineEvent(item, type, m_eventNamespace)) m_emit(RuntimeEvents::Timeline{*row});
        if (const auto activity = ravevActivity(item, type)) m_emit(RuntimeEvents::Activity{*activity});
    } else if (type == QLatin1String("turn.started")) {
        m_emit(RuntimeEvents::Activity{QStringLiteral("Analyse la demande")});
    } else if (type == QLatin1String("turn.failed")) {
        const QJsonValue message = object.value(QLatin1String("error")).toObject().value(QLatin1String("message"));
        m_errorText = message.isString() ? message.toString() : QStringLiteral("Tour Ravev échoué.");
    } else if (type == QLatin1String("error")) {
        const QJsonValue message = object.value(QLatin1String("message"));
        m_errorText = message.isString() ? message.toString() : QStringLiteral("Erreur Ravev.");
    }
}

// The monitor pauses between scans, so a sub-agent that ended just before the exit may not have
// been reported. One complete scan closes that gap before the turn is declared over.
void RavevRuntime::finishAfterRolloutScan(int code)
{
    stopRolloutMonitor();
    // Copied on the main thread, because the background task must not read members that may change
    // or vanish while it runs.
    const std::optional<QString> finalResult = m_finalResult;
    const std::optional<QString> errorText = m_errorText;
    // Without a session id there is nothing to match files against, so the turn ends at once.
    if (!m_providerThreadID || (m_host.sshAlias && !validSSHAlias(*m_host.sshAlias))) {
        finish(code, finalResult, errorText);
        return;
    }
    const QString parentID = *m_providerThreadID;
    const Account account = m_account;
    const std::optional<QString> alias = m_host.sshAlias;
    QPointer<RavevRuntime> self(this);
    // The last scan runs in the background; its result and the end of the turn come back to the
    // main thread, where cancel() may have run meanwhile.
    QThreadPool::globalInstance()->start([self, parentID, account, alias, code, finalResult, errorText] {
        QList<SubagentUpdate> updates;
        if (!alias) {
            updates = RavevRolloutScanner::scan(localProfileDirectory(account.id, account.provider), parentID, Date::now());
        } else {
            const QString command = RemoteRavevRolloutScanner::command(remoteProfileDirectory(account), parentID, false);
            const ShortRunResult run = runShort(QStringLiteral("/usr/bin/ssh"),
                                                zudevSSHArguments(*alias, command, false, 8, false, true), {}, 15);
            // A failed ssh call only means no last updates; the turn still finishes with its own
            // exit code and texts.
            if (run.status == 0)
                for (const QString& line : run.output.split(u'\n', Qt::SkipEmptyParts))
                    if (const auto update = RemoteRavevRolloutScanner::update(line)) updates.append(*update);
        }
        postToMain([self, updates, code, finalResult, errorText] {
            // `self` is examined only here, on the main thread, since the runtime may have been
            // deleted during the scan.
            if (!self || self->m_stopped) return;
            // The updates go first, because finish() sets m_stopped and nothing may follow the
            // closing event.
            for (const SubagentUpdate& update : updates) self->m_emit(RuntimeEvents::Subagent{update});
            self->finish(code, finalResult, errorText);
        });
    });
}

void RavevRuntime::finish(int code, const std::optional<QString>& finalResult, const std::optional<QString>& errorText)
{
    if (m_stopped) return;
    // Nothing of this turn may follow its one `completed`.
    m_stopped = true;
    // Success needs both an answer and code 0. An answer with code 1 is still shown, then followed
    // by a failure; code 0 without an answer is a failure too, reading "Ravev s’est arrêté (code
    // 0)." when no error was recorded. A blank answer counts as one but emits no text.
    if (finalResult) {
        if (!finalResult->trimmed().isEmpty()) m_emit(RuntimeEvents::FinalText{*finalResult});
        if (code == 0) {
            m_emit(RuntimeEvents::Completed{true, std::nullopt});
            return;
        }
    }
    m_emit(RuntimeEvents::Completed{false, errorText.value_or(QStringLiteral("Ravev s’est arrêté (code %1).").arg(code))});
}

// Remotely a long-lived ssh process prints one update per line; locally a pool thread rescans the
// folders. Both reach the runtime through a QPointer, so neither keeps it alive.
void RavevRuntime::startRolloutMonitor(const QString& parentID)
{
    QPointer<RavevRuntime> self(this);
    if (m_host.sshAlias) {
        const QString alias = *m_host.sshAlias;
        if (!validSSHAlias(alias)) return;
        if (m_remoteRolloutProcess) m_remoteRolloutProcess->terminate();
        const QString command = RemoteRavevRolloutScanner::command(remoteProfileDirectory(m_account), parentID, true);
        auto watcher = std::make_unique<LineProcess>(QStringLiteral("/usr/bin/ssh"),
                                                     zudevSSHArguments(alias, command, false, 15, true, true));
        // Identifies this watcher in its exit handler, which may run after another has taken its
        // place.
        LineProcess* raw = watcher.get();
        watcher->onLine = [self](const QString& line) {
            if (!self || self->m_stopped) return;
            if (const auto update = RemoteRavevRolloutScanner::update(line)) self->m_emit(RuntimeEvents::Subagent{*update});
        };
        watcher->onExit = [self, raw](int) {
            // A watcher that has been replaced or already dropped must not release its successor.
            if (!self || self->m_remoteRolloutProcess.get() != raw) return;
            // Deleted later: this callback runs inside the process object.
            postToMain([finished = self->m_remoteRolloutProcess.release()] { delete finished; });
        };
        try {
            // A watcher that cannot start costs only the live updates: the error is swallowed, the
            // turn continues, and the scan at its end still runs.
            watcher->start();
            m_remoteRolloutProcess = std::move(watcher);
        } catch (const ZudevError&) {
            m_remoteRolloutProcess.reset();
        }
        return;
    }

    // Every loop has its own flag, shared with its task. Reusing one flag would let a new monitor
    // revive a loop that was just told to stop.
    if (m_rolloutMonitor) m_rolloutMonitor->store(true);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_rolloutMonitor = cancelled;
    const QString profile = localProfileDirectory(m_account.id, m_account.provider);
    QThreadPool::globalInstance()->start([self, cancelled, profile, parentID] {
        // Lives inside the task and is used by it alone, so it needs no lock.
        QHash<QString, SubagentUpdate> reported;
        while (!cancelled->load()) {
            QList<SubagentUpdate> changed;
            for (const SubagentUpdate& update : RavevRolloutScanner::scan(profile, parentID, Date::now())) {
                const auto known = reported.constFind(update.id);
                // Only a new agent, a changed status or a changed name is reported; otherwise each
                // pass would repeat the whole list.
                if (known != reported.cend() && known->status == update.status && known->name == update.name) continue;
                reported.insert(update.id, update);
                changed.append(update);
            }
            if (!changed.isEmpty())
                postToMain([self, cancelled, changed] {
                    // Tested again on the main thread, as the monitor may have been stopped after
                    // this was posted.
                    if (!self || cancelled->load()) return;
                    for (const SubagentUpdate& update : changed) self->m_emit(RuntimeEvents::Subagent{update});
                });
            // Pauses 8 × 100 ms = 800 ms between scans, in slices, so that a stop is noticed
            // within about 100 ms instead of after the full pause.
            for (int slice = 0; slice < 8 && !cancelled->load(); ++slice) QThread::msleep(100);
        }
    });
}

// May be called with no monitor running, as start() does. It sets the flag without waiting for the
// loop, which can still be finishing a scan; dropping the pointer is fine because the task holds
// its own share of the flag.
void RavevRuntime::stopRolloutMonitor()
{
    if (m_rolloutMonitor) m_rolloutMonitor->store(true);
    m_rolloutMonitor.reset();
    if (m_remoteRolloutProcess) {
        m_remoteRolloutProcess->terminate();
        m_remoteRolloutProcess.reset();
    }
}

void RavevRuntime::end(bool cancelRemoteRun)
{
    // Set before anything is torn down, so that callbacks triggered by the termination find the
    // turn stopped and emit nothing.
    m_stopped = true;
    stopRolloutMonitor();
    AgentTurnRuntime::end(cancelRemoteRun);
}
