/*
 * Builds the command that runs the app server locally or through ssh, and drives one short
 * exchange with it as JSON lines over the child's standard input and output. A session is made,
 * given its handlers, configured, started and initialized, in that order. The reply with id 1 then
 * triggers the initialized notification and the session's single request, whose reply carries id 2
 * and goes to onReply. Model list replies can be turned into options by a separate function that
 * keeps no state.
 */
#include "runtime/ravev/RavevAppServer.h"

#include "model/ModelsJSON.h"
#include "model/ZudevError.h"
#include "platform/Clock.h"
#include "runtime/process/LineProcess.h"
#include "runtime/Utilities.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace RavevAppServer {

// The ids in these texts are what receive() dispatches on: 1 for the handshake, 2 for the request
// that follows. Changing one here means changing it there.
const QString initializeRequest = QStringLiteral(
    R"({"method":"initialize","id":1,"params":{"clientInfo":{"name":"zudev","title":"Zudev","version":"0.1.0"}}})");
const QString initializedNotification = QStringLiteral(R"({"method":"initialized","params":{}})");
// Shares id 2 with the rate limits request, so a session can carry either one but could not tell
// their replies apart if it sent both.
const QString modelListRequest =
    QStringLiteral(R"({"method":"model/list","id":2,"params":{"limit":100,"includeHidden":false}})");
const QString rateLimitsRequest = QStringLiteral(R"({"method":"account/rateLimits/read","id":2,"params":null})");

QStringList arguments()
{
    return ravevFileCredentialArguments({QStringLiteral("app-server")});
}

// Throws processFailed when the local program is not found or the alias is rejected. Locally the
// account shapes the child's environment; for a remote host it goes into the remote command and no
// environment is set.
Command command(const Account& account, const Host& host, int connectTimeout, bool keepAlive)
{
    if (!host.sshAlias) {
        const std::optional<QString> program = ravevExecutable();
        if (!program) throw ZudevError::processFailed(QStringLiteral("CLI Ravev introuvable."));
        return {*program, arguments(), processEnvironment(account)};
    }
    if (!validSSHAlias(*host.sshAlias)) throw ZudevError::processFailed(QStringLiteral("Alias SSH invalide."));
    return {QStringLiteral("/usr/bin/ssh"),
            zudevSSHArguments(*host.sshAlias, remoteRavevCommand(account, arguments()), false, connectTimeout,
                              keepAlive, true),
            std::nullopt};
}

std::optional<Message> parseLine(const QString& line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    // Notifications have no id, so they end here as nullopt, like text that is not a JSON object.
    const std::optional<qint64> id = jsonInteger(object.value(QLatin1String("id")));
    if (!id) return std::nullopt;
    return Message{*id, object};
}

QList<ModelOption> modelListOptions(const QJsonObject& reply)
{
    // A missing or mistyped result becomes an empty object, so an error reply yields an empty
    // list.
    const QJsonValue data = reply.value(QLatin1String("result")).toObject().value(QLatin1String("data"));
    if (!data.isArray()) return {};
    const QJsonArray items = data.toArray();
    // One entry that is not an object empties the whole list, whereas an object without a text
    // model is only skipped below.
    if (std::any_of(items.begin(), items.end(), [](const QJsonValue& item) { return !item.isObject(); })) return {};
    QList<ModelOption> options;
    for (const QJsonValue& value : items) {
        const QJsonObject item = value.toObject();
        const QJsonValue id = item.value(QLatin1String("model"));
        if (!id.isString()) continue;
        ModelOption option;
        option.id = id.toString();
        const QJsonValue name = item.value(QLatin1String("displayName"));
        option.name = name.isString() ? name.toString() : option.id;
        option.isDefault = item.value(QLatin1String("isDefault")).toBool(false);
        // Efforts come as plain strings or as objects: ["High", {"reasoningEffort": "LOW"}] gives
        // high, low. Other shapes are passed over.
        for (const QJsonValue& effort : item.value(QLatin1String("supportedReasoningEfforts")).toArray()) {
            if (effort.isString()) {
                option.supportedReasoningEfforts.append(effort.toString().toLower());
                continue;
            }
            const QJsonValue named = effort.toObject().value(QLatin1String("reasoningEffort"));
            if (named.isString()) option.supportedReasoningEfforts.append(named.toString().toLower());
        }
        const QJsonValue defaultEffort = item.value(QLatin1String("defaultReasoningEffort"));
        if (defaultEffort.isString()) option.defaultReasoningEffort = defaultEffort.toString().toLower();
        options.append(option);
    }
    return options;
}

} // namespace RavevAppServer

// The session must be owned by a shared_ptr, since configure() and receive() call
// shared_from_this().
std::shared_ptr<RavevAppServerSession> RavevAppServerSession::make(const RavevAppServer::Command& command,
                                                                   QString request, double timeLimit)
{
    return std::shared_ptr<RavevAppServerSession>(new RavevAppServerSession(command, std::move(request), timeLimit));
}

RavevAppServerSession::RavevAppServerSession(const RavevAppServer::Command& command, QString request, double timeLimit)
    : m_process(std::make_unique<LineProcess>(command.program, command.arguments, std::nullopt, command.environment)),
      m_request(std::move(request)), m_timeLimit(timeLimit)
{
}

// Destroying the process object closes the child's input but does not stop the child; that takes
// terminate().
RavevAppServerSession::~RavevAppServerSession() = default;

void RavevAppServerSession::configure(QObject* context)
{
    // The process's handlers hold the session weakly: the session owns the process.
    const std::weak_ptr<RavevAppServerSession> weak = weak_from_this();
    m_process->onLine = [weak](const QString& line) {
        if (const auto self = weak.lock()) self->receive(line);
    };
    m_process->onExit = [weak](int status) {
        const auto self = weak.lock();
        if (!self || !self->onExit) return;
        const auto handler = self->onExit;
        handler(status);
    };
    // The limit counts from configure(), not start(). The closure owns the session, keeping it
    // alive while the timer is pending, and a reply does not cancel it; onTimeLimit is looked up
    // only when it fires.
    Clock::shared().after(m_timeLimit, context, [self = shared_from_this()] {
        if (!self->onTimeLimit) return;
        const auto handler = self->onTimeLimit;
        handler();
    });
}

void RavevAppServerSession::start()
{
    m_process->start();
}

void RavevAppServerSession::initialize()
{
    m_process->writeLine(RavevAppServer::initializeRequest);
}

void RavevAppServerSession::terminate()
{
    if (m_process->isRunning()) m_process->terminate();
}

bool RavevAppServerSession::isRunning() const
{
    return m_process->isRunning();
}

void RavevAppServerSession::receive(const QString& line)
{
    const std::optional<RavevAppServer::Message> message = RavevAppServer::parseLine(line);
    if (!message) return;
    // Copies: a handler may drop the last other reference to the session.
    const auto self = shared_from_this();
    if (message->id == 1) {
        const auto handler = onInitialized;
        // A handler returning false ends the exchange here, with neither line sent. It gets the
        // whole object, so it can also judge an error reply.
        if (handler && !handler(message->object)) return;
        m_process->writeLine(RavevAppServer::initializedNotification);
        m_process->writeLine(m_request);
    } else if (message->id == 2) {
        const auto handler = onReply;
        if (handler) handler(message->object);
    }
}
