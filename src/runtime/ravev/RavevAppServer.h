#pragma once

#include "model/AccountModels.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class LineProcess;

// The Ravev agent's app-server mode: one JSON object per line in each direction, without a
// "jsonrpc" member. Zudev writes "initialize" (id 1), then on its answer "initialized" and one
// request with id 2, whose answer ends the exchange.
namespace RavevAppServer {

// The program, arguments and environment of an app-server process.
struct Command {
    QString program;
    QStringList arguments;
    std::optional<QProcessEnvironment> environment;
};

// The agent's arguments: the file credential store override, then "app-server".
QStringList arguments();

// The account's app-server on this machine, or through ssh (no terminal, shared connection) on a
// remote one. Throws ZudevError::processFailed "CLI Ravev introuvable." or "Alias SSH invalide.".
Command command(const Account& account, const Host& host, int connectTimeout, bool keepAlive);

extern const QString initializeRequest;
extern const QString initializedNotification;
extern const QString modelListRequest;
extern const QString rateLimitsRequest;

// A line's message when it is a JSON object whose "id" is an integer; other lines are log
// output or notifications, which the exchange ignores.
struct Message {
    qint64 id = 0;
    QJsonObject object;
};
std::optional<Message> parseLine(const QString& line);

// The models of the answer to "model/list", in its order: items without a text "model" are
// skipped; a missing or mistyped level (an item that is no object included) gives none.
QList<ModelOption> modelListOptions(const QJsonObject& reply);

} // namespace RavevAppServer

// One exchange with an app-server process, from its configuration to its time limit. Created,
// configured and started on the main thread; every handler is called there. The handlers only
// report: the owner decides what a report means for it and whether the process is terminated.
class RavevAppServerSession : public std::enable_shared_from_this<RavevAppServerSession> {
public:
    // `request`: the line sent with id 2; `timeLimit`: seconds from configure() to onTimeLimit.
    static std::shared_ptr<RavevAppServerSession> make(const RavevAppServer::Command& command, QString request,
                                                       double timeLimit);
    ~RavevAppServerSession();

    // The answer to "initialize"; returning false sends neither "initialized" nor the request.
    std::function<bool(const QJsonObject&)> onInitialized;
    // The answer with id 2.
    std::function<void(const QJsonObject&)> onReply;
    std::function<void(int status)> onExit;
    std::function<void()> onTimeLimit;

    // Installs the process's handlers and starts counting the time limit. The time limit keeps
    // the session alive until it has run, so a session nobody else holds still ends.
    void configure(QObject* context);
    // Launches the process; throws ZudevError::processFailed when it cannot.
    void start();
    // Writes "initialize".
    void initialize();
    // The termination signal when the process still runs; nothing waits for it to end.
    void terminate();
    bool isRunning() const;

private:
    RavevAppServerSession(const RavevAppServer::Command& command, QString request, double timeLimit);
    void receive(const QString& line);

    std::unique_ptr<LineProcess> m_process;
    QString m_request;
    double m_timeLimit;
};
