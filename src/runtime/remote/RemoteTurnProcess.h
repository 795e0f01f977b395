#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class LineProcess;
class QJsonObject;

// One agent turn on a remote machine, driven over ssh through the remote turn script: the agent
// runs detached in ~/.zudev/runs/<chat>/<message>, and this side launches or re-attaches to it,
// follows its output from a byte offset and reconnects after 1, 2, 4, 8, 16, then every 16 s when
// the connection drops. The turn survives stop(); a later process with `attachOnly` and the last
// reported offset continues it without repeating a line. Main thread only.
class RemoteTurnProcess : public QObject {
public:
    static constexpr int launchTimeoutSeconds = 8;
    static constexpr double verbTimeoutSeconds = 15;
    // The ssh client; tests point it at a stand-in.
    static inline QString sshProgram = QStringLiteral("/usr/bin/ssh");

    // Throws ZudevError::processFailed("Moteur distant Zudev introuvable.") for an invalid alias or
    // a missing script.
    RemoteTurnProcess(QString alias, QString threadID, QString messageID);
    ~RemoteTurnProcess() override;

    // Callbacks, on the main thread. None fires once the process is stopped or finished.
    // The agent's output lines. With `onObject` set, the lines that are JSON objects come there
    // instead, parsed off the main thread, and only the others come to `onLine`; order is kept.
    std::function<void(const QString&)> onLine;
    std::function<void(const QJsonObject&)> onObject;
    std::function<void(qint64)> onOffset;
    std::function<void(const QString&)> onStatus;
    std::function<void(int, const std::optional<QString>&)> onFinish;

    // What launch() sends (a re-attachment sends no request).
    QString command;
    QString prompt;
    std::optional<QString> providerScript;
    std::optional<QString> provider;
    std::optional<QString> conversationScript;
    std::optional<QString> projectDirectory;
    qint64 projectGuidanceBudget = 0;
    bool attachOnly = false;
    qint64 offset = 0;

    // Starts (or re-attaches to) the turn. Throws ZudevError when ssh cannot be started.
    void launch();
    // Lets go of the turn, which goes on running remotely.
    void stop();
    // stop(), then asks the remote side, in the background, to end the agent's process group.
    void cancel();

    // Removes the turn's run folder on the remote machine. Blocks for up to 15 s: call it from
    // background work.
    static void cleanup(const QString& alias, const QString& threadID, const QString& messageID);

    // The remote shell command running the script with `verb`, the chat id, the message id and
    // `extra`, each word quoted.
    QString remoteCommand(const QString& verb, const std::optional<QString>& extra = std::nullopt) const;
    // The ssh argument list for that command.
    QStringList sshArguments(const QString& verb, const std::optional<QString>& extra = std::nullopt) const;

    const QString& alias() const { return m_alias; }
    const QString& threadID() const { return m_threadID; }
    const QString& messageID() const { return m_messageID; }

private:
    QByteArray launchRequest() const;
    void watch();
    void handleWatchLine(const QString& line);
    void handleWatchObject(const QJsonObject& object);
    void scheduleReconnect(bool launch);
    void finish(int code, const std::optional<QString>& message);
    // Asks the remote machine, in the background, to end the agent's process group.
    void requestRemoteCancel();
    void reportRecovered();
    void dropProcesses();

    QString m_alias;
    QString m_threadID;
    QString m_messageID;
    QString m_script;
    std::unique_ptr<LineProcess> m_launchProcess;
    std::unique_ptr<LineProcess> m_watchProcess;
    ScheduledCall m_retryWork;
    int m_attempts = 0;
    bool m_stopped = false;
    bool m_completed = false;
    bool m_launchAcknowledged = false;
    bool m_watchCompleted = false;
    std::optional<QString> m_transportError;
    bool m_disconnected = false;
};
