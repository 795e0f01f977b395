/*
 * Checks that a turn can run, builds one JSON request from the chat history, and hands it to a
 * Python agent script, either on this machine or on an SSH host. send() and reattach() both go
 * through start(), which picks runLocally() or runRemotely(); only the remote path accepts an
 * offset. Both paths feed parsed lines to handle(), which forwards events and remembers the last
 * final candidate and the last error text. Those two members, reset by each accepted start(), let
 * finish() decide whether the turn succeeded once the process has ended.
 */
#include "runtime/openrouter/OpenRouterRuntime.h"

#include "model/ZudevError.h"
#include "platform/UserDefaults.h"
#include "runtime/AgentPromptTexts.h"
#include "runtime/openrouter/OpenRouterLines.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "runtime/process/LineProcess.h"
#include "runtime/ProjectGuidance.h"
#include "runtime/PromptAssembly.h"
#include "runtime/remote/RemoteTurnProcess.h"
#include "runtime/Resources.h"
#include "runtime/Utilities.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
const QString fallbackModel = QStringLiteral("deepseek/deepseek-v4.1-flash-1017");
// Compared as a whole id in start(), so another id of the same family is not refused images. The
// id is also listed in featuredModels() and has to stay identical to it.
const QString imagelessModel = QStringLiteral("deepseek/deepseek-v4-pro-0813");
} // namespace

OpenRouterRuntime::OpenRouterRuntime(ChatThread thread, Account account, Host host, RuntimeEmit emitEvent)
    : AgentTurnRuntime(std::move(thread), std::move(account), std::move(host), std::move(emitEvent))
{
}

OpenRouterRuntime::~OpenRouterRuntime() = default;

QString OpenRouterRuntime::modelFor(const ChatThread& thread)
{
    // An empty model string counts as no choice, exactly like an absent one.
    if (thread.model && !thread.model->isEmpty()) return *thread.model;
    const QStringList enabled = OpenRouterModelPreferences::enabledIDs(UserDefaults::shared());
    // enabledIDs() returns the featured ids when nothing is stored; the test keeps first() from
    // ever running on an empty list.
    return enabled.isEmpty() ? fallbackModel : enabled.first();
}

void OpenRouterRuntime::send(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                             const AttachmentPaths& paths, const std::optional<QString>& memoryContext)
{
    start(messages, attachments, paths, memoryContext, std::nullopt, std::nullopt);
}

void OpenRouterRuntime::resume(const QList<ChatMessage>&, const QList<ChatAttachment>&, const AttachmentPaths&,
                               const std::optional<QString>&, const QString&)
{
    // Throws whatever the arguments, so a caller has to be ready for the exception and gets no
    // Completed event from here.
    throw ZudevError::processFailed(QStringLiteral(
        "Cette ancienne session OpenRouter dépendait de la CLI Ravev. Vérifie ses actions avant de relancer ce tour."));
}

void OpenRouterRuntime::reattach(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                                 const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                                 qint64 offset, const std::optional<QString>& finalCandidate,
                                 const std::optional<QString>&)
{
    // The session id is dropped, since the script has none to go back to. The earlier final
    // candidate is passed on because the line that carried it may lie before `offset` and would
    // then not be read again; without it finish() would report a failure.
    start(messages, attachments, paths, memoryContext, offset, finalCandidate);
}

void OpenRouterRuntime::start(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                              const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                              std::optional<qint64> remoteOffset, const std::optional<QString>& finalCandidate)
{
    if (m_account.provider != Provider::openrouter)
        throw ZudevError::processFailed(QStringLiteral("Compte OpenRouter requis."));
    // Tested before any member is touched, so a refused second call leaves the result and error
    // text of the running turn as they were.
    if (m_process || m_remoteTurn)
        throw ZudevError::processFailed(QStringLiteral("OpenRouter traite déjà un message."));
    m_finalResult = finalCandidate;
    m_errorText.reset();
    m_stopped = false;
    if (history.isEmpty()) throw ZudevError::protocolError(QStringLiteral("Message absent."));
    // The last message names the run folder and the turn. A reattach therefore needs a history
    // ending in the same message as the first send, or it would look in another folder.
    const QString messageID = history.last().id;

    // Both scripts are looked up before anything is started, for a reattach as well, although that
    // one does not send them again.
    const std::optional<QString> agentScript =
        agentScriptPath ? agentScriptPath : zudevResourcePath(QStringLiteral("openrouter-agent.py"));
    if (!agentScript || !QFileInfo(*agentScript).isFile())
        throw ZudevError::processFailed(QStringLiteral("Moteur OpenRouter Zudev introuvable."));
    const std::optional<QString> conversationScript = conversationScriptURL();
    if (!conversationScript)
        throw ZudevError::processFailed(QStringLiteral("Méthodes de conversation Zudev introuvables."));

    const QString model = modelFor(m_thread);
    const bool remote = m_host.sshAlias.has_value();
    QString keyPath;
    if (remote) {
        // The key's path is the one on the machine where the script runs: the account's remote
        // profile directory here, the local credential file otherwise. Only the path goes into the
        // request, not the key.
        keyPath = remoteProfileDirectory(m_account) + QStringLiteral("/api-key");
    } else {
        keyPath = OpenRouterCredentialStore::file().path;
        // Only whether it can be read: the script reads the key itself.
        if (!remoteOffset) (void)OpenRouterCredentialStore::load();
    }

    QString prompt = promptFromZudevHistory(history, attachments, paths, memoryContext);
    if (!remote) prompt += AgentPromptTexts::mediaLine;

    QJsonArray images;
    for (const ChatAttachment& attachment : attachments) {
        // Attachments of other types are left out of this list, though promptFromZudevHistory()
        // has been given them all.
        if (!attachment.mimeType.startsWith(QLatin1String("image/"))) continue;
        // `paths` wins over the attachment's own local path, which serves only when the id has no
        // entry there.
        images.append(QJsonObject{{QStringLiteral("mime_type"), attachment.mimeType},
                                  {QStringLiteral("path"), paths.value(attachment.id, attachment.localPath)}});
    }
    // Checked once the list is built, so a turn whose attachments are all of other types still
    // goes through with this model.
    if (model == imagelessModel && !images.isEmpty())
        throw ZudevError::processFailed(
            QStringLiteral("DeepSeek V4 Pro ne prend pas en charge les images. Choisis DeepSeek V4.1 Flash."));

    // runRemotely() builds the same folder for provider.py. Change both together, or the request
    // would point to a bridge.py outside the folder the turn runs from.
    const QString runFolder = QStringLiteral("~/.zudev/runs/") + m_thread.id + QLatin1Char('/') + messageID;
    QJsonObject request{
        {QStringLiteral("model"), model},
        {QStringLiteral("cwd"), m_thread.workDirectory},
        {QStringLiteral("key_path"), keyPath},
        {QStringLiteral("conversation_script"), remote ? runFolder + QStringLiteral("/bridge.py") : *conversationScript},
        {QStringLiteral("prompt"), prompt},
        {QStringLiteral("project_doc_budget"), ProjectGuidance::currentBudget()},
        {QStringLiteral("attachments"), images},
    };
    // The member is left out altogether when no effort is chosen, rather than sent as an empty
    // string.
    if (m_thread.reasoningEffort && !m_thread.reasoningEffort->isEmpty())
        request.insert(QStringLiteral("reasoning_effort"), *m_thread.reasoningEffort);
    // Compact JSON holds no raw line break, even when the prompt has several lines, because they
    // are escaped inside the string.
    const QByteArray requestText = QJsonDocument(request).toJson(QJsonDocument::Compact);

    if (remote)
        runRemotely(messageID, requestText, remoteOffset, *agentScript, *conversationScript);
    else
        runLocally(messageID, requestText, remoteOffset, *agentScript);
}

void OpenRouterRuntime::runRemotely(const QString& messageID, const QByteArray& request,
                                    std::optional<qint64> remoteOffset, const QString& agentScript,
                                    const QString& conversationScript)
{
    const QString runFolder = QStringLiteral("~/.zudev/runs/") + m_thread.id + QLatin1Char('/') + messageID;
    // `&&` keeps Python from starting in the wrong directory when the cd fails, and `exec` puts it
    // in the shell's place instead of below it. With `-u` its output is not buffered, so each line
    // leaves as soon as it is printed.
    const QString command = conversationEnvironmentPrefix(m_thread.id, messageID) + QStringLiteral("cd ")
        + shellQuoted(m_thread.workDirectory) + QStringLiteral(" && exec python3 -u ")
        + remotePathExpression(runFolder + QStringLiteral("/provider.py"));

    auto turn = m_remoteTurn.prepare(this, *m_host.sshAlias, m_thread.id, messageID, m_emit,
                                     [this](const QJsonObject& object) { handle(object); },
                                     [this](int code, const std::optional<QString>& message) {
                                         // An error already read from the script's own lines is
                                         // kept; the transport's message only fills the gap when
                                         // there is none.
                                         if (message && !message->isEmpty() && !m_errorText) m_errorText = message;
                                         finish(code);
                                     });
    // Without an offset this is a new turn: both scripts are read and travel with it. With one,
    // the turn only attaches to what is already running and reads from that position; a negative
    // offset such as -5 becomes 0.
    if (!remoteOffset) {
        turn->providerScript = readResourceText(agentScript);
        turn->conversationScript = readResourceText(conversationScript);
        turn->attachOnly = false;
        turn->offset = 0;
    } else {
        turn->attachOnly = true;
        turn->offset = std::max<qint64>(0, *remoteOffset);
    }
    turn->command = command;
    turn->prompt = QString::fromUtf8(request);
    turn->provider = QStringLiteral("openrouter");
    // The guidance budget already travels inside the request, as project_doc_budget.
    turn->projectGuidanceBudget = 0;
    // The turn is moved away here, so every field has to be set before this call and none may be
    // touched after it.
    m_remoteTurn.launch(std::move(turn));
    m_emit(RuntimeEvents::Status{QStringLiteral("OpenRouter travaille sur ") + m_host.name + QStringLiteral("…")});
}

void OpenRouterRuntime::runLocally(const QString& messageID, const QByteArray& request,
                                   std::optional<qint64> remoteOffset, const QString& agentScript)
{
    if (remoteOffset)
        throw ZudevError::processFailed(QStringLiteral("Un tour OpenRouter local ne possède pas de journal SSH."));
    QString program = QStringLiteral("/usr/bin/python3");
    // The system interpreter comes first, then whatever executable() finds; when that finds
    // nothing the first path stays.
    if (!QFileInfo(program).isExecutable()) program = executable(QStringLiteral("python3")).value_or(program);
    QProcessEnvironment environment = processEnvironment(m_account);
    environment.insert(QStringLiteral("ZUDEV_SOURCE_THREAD_ID"), m_thread.id);
    environment.insert(QStringLiteral("ZUDEV_SOURCE_MESSAGE_ID"), messageID);

    auto process = std::make_unique<LineProcess>(program, QStringList{QStringLiteral("-u"), agentScript},
                                                 m_thread.workDirectory, environment);
    process->onJsonLine = [this](const QJsonObject& object) { handle(object); };
    // Each non-empty line replaces the one before, so the last one is what finish() shows.
    process->onStderr = [this](const QString& line) {
        if (!m_stopped && !line.isEmpty()) m_errorText = line;
    };
    process->onExit = [this](int code) {
        // Cleared before finish() emits Completed, because start() refuses a new turn for as long
        // as m_process is set.
        m_process.reset();
        finish(code);
    };
    process->start();
    // Stored only once start() has returned, so an exception thrown there leaves m_process null
    // and the next turn is not refused as busy.
    m_process = std::move(process);
    // Closing the input after the request gives the script an end of file, so it can read to the
    // end without waiting for more.
    m_process->writeInputAndClose(QString::fromUtf8(request));
    m_emit(RuntimeEvents::Status{QStringLiteral("OpenRouter travaille…")});
    if (const auto identity = m_process->identity()) m_emit(RuntimeEvents::AgentProcess{*identity});
}

void OpenRouterRuntime::handle(const QString& line)
{
    if (m_stopped) return;
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
    if (document.isObject()) handle(document.object());
}

void OpenRouterRuntime::handle(const QJsonObject& object)
{
    if (m_stopped) return;
    const OpenRouterLine line = readOpenRouterLine(object);
    // One line may carry an error text, an event, or both. The error is only remembered here; it
    // is told to the user when the process ends.
    if (line.errorText) m_errorText = line.errorText;
    if (!line.event) return;
    // A later candidate replaces an earlier one. It is also emitted like any other event, and
    // finish() sends the last one again as FinalText.
    if (const auto* final = std::get_if<RuntimeEvents::FinalCandidate>(&*line.event)) m_finalResult = final->text;
    m_emit(*line.event);
}

void OpenRouterRuntime::finish(int code)
{
    if (m_stopped) return;
    // Sent before Completed and even when an error follows, so a text already produced is not lost
    // with the failure. White space alone is not sent, but a real text goes out untrimmed.
    if (m_finalResult && !m_finalResult->trimmed().isEmpty()) m_emit(RuntimeEvents::FinalText{*m_finalResult});
    const QString stopText = QStringLiteral("OpenRouter s'est arrêté (code %1).").arg(code);
    // An error text outweighs the exit code: code 0 with a text still gives Completed{false}. Code
    // 0 without a text or a final candidate is a failure too and shows stopText with "code 0"; an
    // empty candidate is enough for success, though no FinalText was sent for it.
    if (m_errorText)
        m_emit(RuntimeEvents::Completed{false, m_errorText});
    else if (code == 0 && m_finalResult)
        m_emit(RuntimeEvents::Completed{true, std::nullopt});
    else
        m_emit(RuntimeEvents::Completed{false, stopText});
}

