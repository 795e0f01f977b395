/*
 * Runs one chat turn of an OpenRouter account through a Python agent script, on this machine or
 * over SSH, and turns the script's JSON events into runtime events. send() and reattach() both
 * enter start(), which checks the account, scripts and images, builds one JSON request and passes
 * it to runLocally() or runRemotely(). handle() then takes the events and keeps the latest final
 * text and error, and finish() combines these with the exit code into the completion. cancel() and
 * stop() set `m_stopped`, after which handle() and finish() emit nothing.
 */
#include "runtime/OpenRouterRuntime.h"

#include "platform/Date.h"
#include "runtime/AgentPromptTexts.h"
#include "platform/Identifiers.h"
#include "platform/UserDefaults.h"
#include "runtime/LineProcess.h"
#include "runtime/ProjectGuidance.h"
#include "platform/Graphemes.h"
#include "runtime/PromptAssembly.h"
#include "runtime/RemoteTurnProcess.h"
#include "runtime/Resources.h"
#include "runtime/Utilities.h"
#include "model/ZudevError.h"
#include "runtime/OpenRouterSupport.h"

#include <QFileInfo>

namespace {
const QString fallbackModel = QStringLiteral("deepseek/deepseek-v4.1-flash-1017");
const QString imagelessModel = QStringLiteral("deepseek/deepseek-v4-pro-0813");
constexpr int detailLimit = 12000;
constexpr int titleLimit = 240;

// The ellipsis comes on top of the limit, so a cut text is one character longer than
// `detailLimit`.
QString cutDetail(const QString& text)
{
    bool truncated = false;
    const QString prefix = characterPrefix(text, detailLimit, &truncated);
    return truncated ? prefix + QStringLiteral("…") : text;
}

// Skips leading line feeds: "\n\nBonjour\nsuite" gives "Bonjour". A line of spaces counts as
// non-empty.
QString firstNonEmptyLine(const QString& text)
{
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!line.isEmpty()) return line;
    return {};
}

struct ToolLook {
    QString symbol;
    QString running;
    QString complete;
};

// Gives a tool's symbol and its titles while running and once complete. A name not listed here is
// shown as it stands: "web_search" gives "Utilise web_search" for both.
ToolLook toolLook(const QString& name)
{
    if (name == u"shell_command")
        return {QStringLiteral("terminal"), QStringLiteral("Exécute une commande"), QStringLiteral("Commande exécutée")};
    if (name == u"read_file")
        return {QStringLiteral("book"), QStringLiteral("Lit un fichier"), QStringLiteral("Lecture terminée")};
    if (name == u"list_conversations")
        return {QStringLiteral("magnifyingglass"), QStringLiteral("Recherche des chats Zudev"),
                QStringLiteral("Recherche des chats Zudev")};
    if (name == u"call_conversation" || name == u"ping_conversation")
        return {QStringLiteral("person.2"), QStringLiteral("Appelle un autre chat"), QStringLiteral("Contact avec un autre chat")};
    if (name == u"conversation_call_status")
        return {QStringLiteral("person.2"), QStringLiteral("Suit un appel entre chats"),
                QStringLiteral("Suit un appel entre chats")};
    const QString uses = QStringLiteral("Utilise ") + name;
    return {QStringLiteral("square.stack.3d.up"), uses, uses};
}

// The script's id lets several events share one timeline id. Without a text id (a number counts as
// none) a new one is made, and the event stands alone.
QString lineID(const QJsonObject& object)
{
    const QJsonValue id = object.value(QLatin1String("id"));
    return id.isString() ? id.toString() : newIdentifier();
}
} // namespace

OpenRouterRuntime::OpenRouterRuntime(ChatThread thread, Account account, Host host, RuntimeEmit emitEvent)
    : m_thread(std::move(thread)), m_account(std::move(account)), m_host(std::move(host)), m_emit(std::move(emitEvent))
{
}

OpenRouterRuntime::~OpenRouterRuntime() = default;

// The chat's own model wins, then the first one enabled in the user's preferences, then
// `fallbackModel`. An empty model text counts as none.
QString OpenRouterRuntime::modelFor(const ChatThread& thread)
{
    if (thread.model && !thread.model->isEmpty()) return *thread.model;
    const QStringList enabled = OpenRouterModelPreferences::enabledIDs(UserDefaults::shared());
    return enabled.isEmpty() ? fallbackModel : enabled.first();
}

void OpenRouterRuntime::send(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                             const AttachmentPaths& paths, const std::optional<QString>& memoryContext)
{
    start(messages, attachments, paths, memoryContext, std::nullopt, std::nullopt);
}

// Throws whatever it is given: a session cannot be continued here. A remote run is picked up
// through reattach() instead.
void OpenRouterRuntime::resume(const QList<ChatMessage>&, const QList<ChatAttachment>&, const AttachmentPaths&,
                               const std::optional<QString>&, const QString&)
{
    throw ZudevError::processFailed(QStringLiteral(
        "Cette ancienne session OpenRouter dépendait de la CLI Ravev. Vérifie ses actions avant de relancer ce tour."));
}

// Takes the same path as send(), but the offset makes runRemotely() attach to the run instead of
// starting one. The earlier final candidate is carried over, as the events after the offset may
// not repeat it.
void OpenRouterRuntime::reattach(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                                 const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                                 qint64 offset, const std::optional<QString>& finalCandidate,
                                 const std::optional<QString>&)
{
    start(messages, attachments, paths, memoryContext, offset, finalCandidate);
}

void OpenRouterRuntime::start(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                              const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                              std::optional<qint64> remoteOffset, const std::optional<QString>& finalCandidate)
{
    if (m_account.provider != Provider::openrouter)
        throw ZudevError::processFailed(QStringLiteral("Compte OpenRouter requis."));
    // One turn at a time: a second would overwrite the results that the first is still gathering.
    if (m_process || m_remoteTurn)
        throw ZudevError::processFailed(QStringLiteral("OpenRouter traite déjà un message."));
    // The same object may serve another turn after stop(). Left as they were, `m_stopped` would
    // silence the new turn and an old error text would make it fail.
    m_finalResult = finalCandidate;
    m_errorText.reset();
    m_stopped = false;
    if (history.isEmpty()) throw ZudevError::protocolError(QStringLiteral("Message absent."));
    const QString messageID = history.last().id;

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
        keyPath = remoteProfileDirectory(m_account) + QStringLiteral("/api-key");
    } else {
        keyPath = OpenRouterCredentialStore::file().path;
        // Only whether it can be read: the script reads the key itself.
        if (!remoteOffset) (void)OpenRouterCredentialStore::load();
    }

    QString prompt = promptFromZudevHistory(history, attachments, paths, memoryContext);
    if (!remote) prompt += AgentPromptTexts::mediaLine;

    QJsonArray images;
    // Other attachments reach the agent through the prompt builder only. The path in `paths` wins;
    // the attachment's own local path serves when there is no entry.
    for (const ChatAttachment& attachment : attachments) {
        if (!attachment.mimeType.startsWith(QLatin1String("image/"))) continue;
        images.append(QJsonObject{{QStringLiteral("mime_type"), attachment.mimeType},
                                  {QStringLiteral("path"), paths.value(attachment.id, attachment.localPath)}});
    }
    // Checked before anything is launched, and for this exact identifier only.
    if (model == imagelessModel && !images.isEmpty())
        throw ZudevError::processFailed(
            QStringLiteral("DeepSeek V4 Pro ne prend pas en charge les images. Choisis DeepSeek V4.1 Flash."));

    // runRemotely() builds the same folder and starts provider.py from it. Change both together,
    // or the request will name a bridge.py in another folder.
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
    if (m_thread.reasoningEffort && !m_thread.reasoningEffort->isEmpty())
        request.insert(QStringLiteral("reasoning_effort"), *m_thread.reasoningEffort);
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
    // `&&` keeps the agent from starting in the wrong folder when cd fails. `exec` puts Python in
    // the shell's place, so its exit status is the command's, and `-u` stops Python from holding
    // events back in its output buffer.
    const QString command = conversationEnvironmentPrefix(m_thread.id, messageID) + QStringLiteral("cd ")
        + shellQuoted(m_thread.workDirectory) + QStringLiteral(" && exec python3 -u ")
        + remotePathExpression(runFolder + QStringLiteral("/provider.py"));

    auto turn = m_remoteTurn.prepare(this, *m_host.sshAlias, m_thread.id, messageID, m_emit,
                                     [this](const QJsonObject& object) { handle(object); },
                                     [this](int code, const std::optional<QString>& message) {
                                         // An error already reported by the script is kept in
                                         // preference to the link's message.
                                         if (message && !message->isEmpty() && !m_errorText) m_errorText = message;
                                         finish(code);
                                     });
    // A new run brings both scripts and starts at 0. With an offset the run already exists and is
    // only attached to; a negative offset becomes 0.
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
    // The budget already travels in the request, as project_doc_budget.
    turn->projectGuidanceBudget = 0;
    m_remoteTurn.launch(std::move(turn));
    m_emit(RuntimeEvents::Status{QStringLiteral("OpenRouter travaille sur ") + m_host.name + QStringLiteral("…")});
}

void OpenRouterRuntime::runLocally(const QString& messageID, const QByteArray& request,
                                   std::optional<qint64> remoteOffset, const QString& agentScript)
{
    if (remoteOffset)
        throw ZudevError::processFailed(QStringLiteral("Un tour OpenRouter local ne possède pas de journal SSH."));
    QString program = QStringLiteral("/usr/bin/python3");
    // If no python3 is found elsewhere either, the fixed path stays and the launch is left to fail
    // with it.
    if (!QFileInfo(program).isExecutable()) program = executable(QStringLiteral("python3")).value_or(program);
    QProcessEnvironment environment = processEnvironment(m_account);
    environment.insert(QStringLiteral("ZUDEV_SOURCE_THREAD_ID"), m_thread.id);
    environment.insert(QStringLiteral("ZUDEV_SOURCE_MESSAGE_ID"), messageID);

    auto process = std::make_unique<LineProcess>(program, QStringList{QStringLiteral("-u"), agentScript},
                                                 m_thread.workDirectory, environment);
    process->onJsonLine = [this](const QJsonObject& object) { handle(object); };
    // Each line replaces the one before, which suits a Python traceback: its last line names the
    // exception.
    process->onStderr = [this](const QString& line) {
        if (!m_stopped && !line.isEmpty()) m_errorText = line;
    };
    // LineProcess runs a copy of this callback, so destroying the process here does not destroy
    // the running lambda. The reset comes before finish() so that a listener which sends again on
    // completion is not refused as busy.
    process->onExit = [this](int code) {
        m_process.reset();
        finish(code);
    };
    // Started before it is stored: if start() throws, `m_process` stays empty and a later send()
    // is not refused as busy.
    process->start();
    m_process = std::move(process);
    // Must follow start(), as text for a process that is not running is dropped. Standard input
    // also keeps the prompt out of the argument list, whose size is limited.
    m_process->writeInputAndClose(QString::fromUtf8(request));
    m_emit(RuntimeEvents::Status{QStringLiteral("OpenRouter travaille…")});
}

void OpenRouterRuntime::handle(const QString& line)
{
    if (m_stopped) return;
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
    if (document.isObject()) handle(document.object());
}

// Unknown types and members of the wrong type are passed over without failing the turn.
void OpenRouterRuntime::handle(const QJsonObject& object)
{
    if (m_stopped) return;
    const QJsonValue typeValue = object.value(QLatin1String("type"));
    if (!typeValue.isString()) return;
    const QString type = typeValue.toString();
    const QJsonValue text = object.value(QLatin1String("text"));

    if (type == u"status") {
        if (text.isString()) m_emit(RuntimeEvents::Status{text.toString()});
    } else if (type == u"delta") {
        if (text.isString()) m_emit(RuntimeEvents::Delta{text.toString()});
    } else if (type == u"message") {
        if (!text.isString() || text.toString().isEmpty()) return;
        const QString body = text.toString();
        ActivityTimelineEvent event;
        event.id = QStringLiteral("openrouter:message:") + lineID(object);
        event.kind = ActivityTimelineEvent::Kind::message;
        event.title = characterPrefix(firstNonEmptyLine(body), titleLimit);
        event.detail = cutDetail(body);
        event.symbolName = QStringLiteral("text.bubble");
        event.timestamp = Date::now();
        event.isComplete = true;
        m_emit(RuntimeEvents::Timeline{event});
    } else if (type == u"tool_started" || type == u"tool_completed") {
        const QJsonValue nameValue = object.value(QLatin1String("name"));
        const QString name = nameValue.isString() ? nameValue.toString() : QStringLiteral("outil");
        const bool complete = type == u"tool_completed";
        const ToolLook look = toolLook(name);
        ActivityTimelineEvent event;
        // tool_started and tool_completed with the id "7" both give "openrouter:tool:7", so the
        // completion can be matched to the entry already shown.
        event.id = QStringLiteral("openrouter:tool:") + lineID(object);
        event.kind = ActivityTimelineEvent::Kind::tool;
        event.title = complete ? look.complete : look.running;
        const QJsonValue detail = object.value(QLatin1String("detail"));
        if (detail.isString()) event.detail = cutDetail(detail.toString());
        event.symbolName = look.symbol;
        event.timestamp = Date::now();
        event.isComplete = complete;
        const QJsonValue succeeded = object.value(QLatin1String("succeeded"));
        if (succeeded.isBool()) event.succeeded = succeeded.toBool();
        m_emit(RuntimeEvents::Timeline{event});
    } else if (type == u"final_candidate" || type == u"final") {
        // Both types are handled alike and the latest text wins; an empty one leaves the earlier
        // result in place.
        if (!text.isString() || text.toString().isEmpty()) return;
        m_finalResult = text.toString();
        m_emit(RuntimeEvents::FinalCandidate{*m_finalResult});
    } else if (type == u"error") {
        // Only stored here: the turn ends when finish() runs, which then reports a failure with
        // this text.
        const QJsonValue message = object.value(QLatin1String("message"));
        m_errorText = message.isString() ? message.toString() : QStringLiteral("OpenRouter a échoué.");
    }
}

// An error text decides first: the turn fails even with exit code 0 and a final text, which is
// still emitted beforehand. Without one, success needs both code 0 and a final result; code 0
// without a result fails with "(code 0)" in the message.
void OpenRouterRuntime::finish(int code)
{
    if (m_stopped) return;
    if (m_finalResult && !m_finalResult->trimmed().isEmpty()) m_emit(RuntimeEvents::FinalText{*m_finalResult});
    const QString stopText = QStringLiteral("OpenRouter s'est arrêté (code %1).").arg(code);
    if (m_errorText)
        m_emit(RuntimeEvents::Completed{false, m_errorText});
    else if (code == 0 && m_finalResult)
        m_emit(RuntimeEvents::Completed{true, std::nullopt});
    else
        m_emit(RuntimeEvents::Completed{false, stopText});
}

// Releasing first sets `m_stopped`, so a late exit cannot add a second completion. The missing
// error text tells this end apart from the failures finish() reports.
void OpenRouterRuntime::cancel()
{
    release(true);
    m_emit(RuntimeEvents::Completed{false, std::nullopt});
}

// Emits nothing, and does not ask for the remote run to be cancelled, unlike cancel().
void OpenRouterRuntime::stop()
{
    release(false);
}

void OpenRouterRuntime::release(bool cancelRemote)
{
    // Set before anything is let go, so events that still arrive during the release are ignored.
    m_stopped = true;
    m_remoteTurn.release(cancelRemote);
    if (m_process) {
        // Has to come before the reset, because destroying a LineProcess leaves its child running.
        if (m_process->isRunning()) m_process->terminate();
        m_process.reset();
    }
}
