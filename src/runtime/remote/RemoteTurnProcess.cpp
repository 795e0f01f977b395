/*
 * Runs one turn on a remote machine through ssh and follows its output across lost connections.
 * launch() sends the request and, once the remote script has answered ATTACHED and exited with 0,
 * watch() reads JSON objects that carry either an agent line with its offset or the exit code. The
 * offset moves on only after a line has been delivered, and each new watch starts from it. Failed
 * connections go through scheduleReconnect(), which calls launch() or watch() again after a delay.
 * Once m_stopped or m_completed is set, exits and retries do nothing, so onFinish runs at most
 * once.
 */
#include "runtime/remote/RemoteTurnProcess.h"

#include "model/ZudevError.h"
#include "runtime/process/LineProcess.h"
#include "runtime/Resources.h"
#include "runtime/Utilities.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>
#include <cmath>
#include <limits>

namespace {
const QString interruptedStatus =
    QStringLiteral("Connexion au VPS interrompue · l’agent continue sur la machine distante…");
const QString recoveredStatus = QStringLiteral("Connexion au VPS rétablie · activité récupérée.");

// The status ssh itself exits with when the connection fails.
constexpr int sshFailureStatus = 255;
} // namespace

RemoteTurnProcess::RemoteTurnProcess(QString alias, QString threadID, QString messageID)
    : m_alias(std::move(alias)), m_threadID(std::move(threadID)), m_messageID(std::move(messageID))
{
    // The script is read once, here, and every verb sends this copy along, so nothing has to be
    // installed remotely beforehand. A refused alias and a missing script raise the same error; a
    // script that cannot be opened raises the file's own.
    const auto path = zudevResourcePath(QStringLiteral("remote-turn.py"));
    if (!validSSHAlias(m_alias) || !path) throw ZudevError::processFailed(QStringLiteral("Moteur distant Zudev introuvable."));
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) throw ZudevError::processFailed(file.errorString());
    m_script = QString::fromUtf8(file.readAll());
}

RemoteTurnProcess::~RemoteTurnProcess()
{
    // The pending retry captures `this`, so it must not outlive the object.
    m_retryWork.cancel();
}

QString RemoteTurnProcess::remoteCommand(const QString& verb, const std::optional<QString>& extra) const
{
    // The script arrives both as the program and as its first argument.
    QStringList words{QStringLiteral("python3"), QStringLiteral("-u"), QStringLiteral("-c")};
    // With -c, Python sees the script as sys.argv[1], the verb as [2], the thread as [3], the
    // message as [4] and the extra word, if there is one, as [5]. Each is quoted because the
    // remote shell splits the command line again.
    for (const QString& word : {m_script, m_script, verb, m_threadID, m_messageID}) words.append(shellQuoted(word));
    if (extra) words.append(shellQuoted(*extra));
    return words.join(QLatin1Char(' '));
}

QStringList RemoteTurnProcess::sshArguments(const QString& verb, const std::optional<QString>& extra) const
{
    return zudevSSHArguments(m_alias, remoteCommand(verb, extra), false, launchTimeoutSeconds,
                             verb == QStringLiteral("watch"), true);
}

QByteArray RemoteTurnProcess::launchRequest() const
{
    // Optional fields are left out when unset, not sent as null, so the remote side can tell them
    // by the presence of the key.
    QJsonObject request{{QStringLiteral("command"), command}, {QStringLiteral("prompt"), prompt}};
    if (provider) request.insert(QStringLiteral("provider"), *provider);
    if (providerScript) request.insert(QStringLiteral("provider_script"), *providerScript);
    if (conversationScript) request.insert(QStringLiteral("conversation_script"), *conversationScript);
    if (projectDirectory)
        request.insert(QStringLiteral("project_guidance"),
                       QJsonObject{{QStringLiteral("directory"), *projectDirectory},
                                   {QStringLiteral("budget"), projectGuidanceBudget}});
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

void RemoteTurnProcess::launch()
{
    if (m_stopped || m_completed) return;
    // A retry comes through here too, so the acknowledgement and error text of the previous
    // attempt are cleared, while the offset is kept. A negative offset becomes 0.
    m_launchAcknowledged = false;
    m_transportError.reset();
    offset = std::max<qint64>(0, offset);

    auto process = std::make_unique<LineProcess>(
        sshProgram, sshArguments(QStringLiteral("launch"), attachOnly ? QStringLiteral("attach") : QStringLiteral("new")));
    process->onLine = [this](const QString& line) {
        if (m_stopped) return;
        if (line == QStringLiteral("ATTACHED"))
            m_launchAcknowledged = true;
        else if (line == QStringLiteral("MISSING"))
            finish(126, QStringLiteral("Tour distant introuvable ; aucune commande n’a été relancée."));
    };
    process->onStderr = [this](const QString& line) { m_transportError = line; };
    // Only ssh's own failure status, 255, leads to a new launch. Any other non-zero status, or an
    // exit without ATTACHED, ends the turn with the last stderr line or a default text.
    process->onExit = [this](int status) {
        if (m_stopped || m_completed) return;
        m_launchProcess.reset();
        if (status == sshFailureStatus) {
            scheduleReconnect(true);
        } else if (status != 0 || !m_launchAcknowledged) {
            finish(status, m_transportError.value_or(QStringLiteral("Impossible de démarrer le tour distant.")));
        } else {
            m_attempts = 0;
            // The status and offset handlers may destroy this object, so the pointer is checked
            // again before each further use of a member.
            QPointer<RemoteTurnProcess> alive(this);
            if (m_disconnected) reportRecovered();
            if (alive && onOffset && !m_stopped) onOffset(offset);
            if (alive) watch();
        }
    };
    process->start();
    // An attach sends no request, only the end of input, since there is no command to start.
    process->writeInputAndClose(attachOnly ? QString() : QString::fromUtf8(launchRequest()));
    m_launchProcess = std::move(process);
}

void RemoteTurnProcess::watch()
{
    if (m_stopped || m_completed) return;
    m_watchCompleted = false;
    m_transportError.reset();
    // The remote script gets the position of the last line delivered, so a watch opened after an
    // interruption carries on from there.
    auto process = std::make_unique<LineProcess>(sshProgram, sshArguments(QStringLiteral("watch"), QString::number(offset)));
    process->onLine = [this](const QString& line) { handleWatchLine(line); };
    process->onJsonLine = [this](const QJsonObject& object) { handleWatchObject(object); };
    // The agent's line rides inside the watch line: both are parsed on the reader's thread, so a
    // long answer's line never holds the main thread while it is parsed.
    if (onObject)
        process->refineJson = [](QJsonObject& object) {
            // An inner line that parses to an object replaces the string: "{\"type\":\"x\"}"
            // becomes an object and reaches onObject. Plain text or an array stays a string and
            // goes to onLine.
            const auto line = object.find(QStringLiteral("line"));
            if (line == object.end() || !line->isString()) return;
            QJsonDocument inner = QJsonDocument::fromJson(line->toString().toUtf8());
            if (inner.isObject()) *line = inner.object();
        };
    process->onStderr = [this](const QString& line) { m_transportError = line; };
    process->onExit = [this](int status) {
        if (m_stopped || m_completed) return;
        // Read before the reset below, which destroys the process that holds the answer.
        const bool lineTooLong = m_watchProcess && m_watchProcess->stoppedForLongLine();
        m_watchProcess.reset();
        if (lineTooLong) {
            // Watching again would read the same line: the turn ends here, and so does the agent.
            requestRemoteCancel();
            finish(status, LineProcess::lineTooLongText());
        } else if (!m_watchCompleted) {
            // The watch ended without an exit code, so the turn is not known to be over. Status 0
            // or 255 only opens a new watch; any other status goes back through launch().
            scheduleReconnect(status != 0 && status != sshFailureStatus);
        }
    };
    // A process that cannot start is treated like a lost connection, so the error does not reach
    // the callback or timer that called watch().
    try {
        process->start();
    } catch (const ZudevError&) {
        scheduleReconnect(false);
        return;
    }
    m_watchProcess = std::move(process);
}

void RemoteTurnProcess::handleWatchLine(const QString& line)
{
    if (m_stopped || m_completed) return;
    // Lines that are no JSON object carry nothing else.
    if (line == QStringLiteral("__ZUDEV_REMOTE_MISSING__")) finish(126, QStringLiteral("Journal du tour distant introuvable."));
}

void RemoteTurnProcess::handleWatchObject(const QJsonObject& object)
{
    if (m_stopped || m_completed) return;
    QPointer<RemoteTurnProcess> alive(this);
    // Any object proves that the connection works again, so the delay starts over at one second
    // and the recovery is announced before the line is delivered.
    if (m_disconnected) {
        m_attempts = 0;
        reportRecovered();
        if (!alive || m_stopped) return;
    }
    const QJsonValue text = object.value(QStringLiteral("line"));
    const QJsonValue position = object.value(QStringLiteral("offset"));
    if ((text.isString() || text.isObject()) && position.isDouble()) {
        if (text.isObject()) {
            if (onObject) onObject(text.toObject());
        } else if (onLine) {
            onLine(text.toString());
        }
        if (!alive || m_stopped || m_completed) return;
        // Moved on after the handler returns, so an offset that has been reported stands for a
        // line already handled. It advances even if no handler took the line; otherwise a
        // reconnection would read that line again.
        offset = static_cast<qint64>(position.toDouble());
        if (onOffset) onOffset(offset);
        return;
    }
    const QJsonValue exit = object.value(QStringLiteral("exit"));
    // A missing or non-numeric exit becomes NaN, which fails the comparison with its own
    // truncation. So 0 or -1 passes, while 1.5 or a value beyond 32 bits is ignored and cannot
    // overflow the cast.
    const double code = exit.toDouble(std::nan(""));
    if (exit.isDouble() && code == std::trunc(code) && code >= std::numeric_limits<qint32>::min() &&
        code <= std::numeric_limits<qint32>::max()) {
        m_watchCompleted = true;
        const QString stderrText = object.value(QStringLiteral("stderr")).toString();
        finish(static_cast<int>(code), stderrText.isEmpty() ? std::nullopt : std::optional<QString>(stderrText));
    }
}

void RemoteTurnProcess::reportRecovered()
{
    // Cleared before the handler runs, so each interruption is announced as recovered once.
    m_disconnected = false;
    if (onStatus) onStatus(recoveredStatus);
}

void RemoteTurnProcess::scheduleReconnect(bool launchAgain)
{
    if (m_stopped || m_completed) return;
    ++m_attempts;
    m_disconnected = true;
    QPointer<RemoteTurnProcess> alive(this);
    if (onStatus) onStatus(interruptedStatus);
    if (!alive || m_stopped || m_completed) return;
    // The delay doubles with each failed attempt and then stays level: 1, 2, 4, 8, 16, 16 seconds.
    // The fifth attempt gives 2^4 = 16, and min() holds later ones there.
    const double delay = std::pow(2.0, std::min(m_attempts - 1, 4));
    // At most one retry is pending; a newer request replaces the older one.
    m_retryWork.cancel();
    m_retryWork = Clock::shared().after(delay, this, [this, launchAgain] {
        if (m_stopped || m_completed) return;
        if (!launchAgain) {
            watch();
            return;
        }
        try {
            // launch() lets a start error through, unlike watch(), so it is caught here and counts
            // as one more failed attempt.
            launch();
        } catch (const ZudevError&) {
            scheduleReconnect(true);
        }
    });
}

void RemoteTurnProcess::dropProcesses()
{
    m_retryWork.cancel();
    // The slots are emptied one by one, and a process still running is terminated before it is
    // destroyed. This ends the local ssh only; the remote run is not told anything.
    for (std::unique_ptr<LineProcess>* slot : {&m_launchProcess, &m_watchProcess}) {
        if (!*slot) continue;
        if ((*slot)->isRunning()) (*slot)->terminate();
        slot->reset();
    }
}

void RemoteTurnProcess::finish(int code, const std::optional<QString>& message)
{
    if (m_completed || m_stopped) return;
    // Set before the processes are dropped, so an exit reported during the teardown is not taken
    // for a lost connection. The handler comes last because it may let go of this object.
    m_completed = true;
    dropProcesses();
    if (onFinish) onFinish(code, message);
}

void RemoteTurnProcess::stop()
{
    // Unlike finish(), this calls no handler: after it, a later finish() returns at once and
    // onFinish stays silent.
    m_stopped = true;
    dropProcesses();
}

void RemoteTurnProcess::cancel()
{
    // The local side is silenced first, so the watch that ends because of the cancellation is not
    // reported or retried.
    stop();
    requestRemoteCancel();
}

void RemoteTurnProcess::requestRemoteCancel()
{
    const QStringList arguments = sshArguments(QStringLiteral("cancel"));
    // The lambda holds copies and no `this`, so the request can still run after the turn object is
    // gone, and the calling thread does not wait for ssh.
    QThreadPool::globalInstance()->start(
        [program = sshProgram, arguments] { runShort(program, arguments, std::nullopt, verbTimeoutSeconds); });
}

void RemoteTurnProcess::cleanup(const QString& alias, const QString& threadID, const QString& messageID)
{
    std::unique_ptr<RemoteTurnProcess> turn;
    try {
        // A temporary turn, never launched, serves only to check the alias and load the script. If
        // that fails, nothing is sent and the caller is not told.
        turn = std::make_unique<RemoteTurnProcess>(alias, threadID, messageID);
    } catch (const ZudevError&) {
        return;
    }
    // Runs on the calling thread, unlike the cancel request, which goes to the thread pool.
    runShort(sshProgram, turn->sshArguments(QStringLiteral("cleanup")), std::nullopt, verbTimeoutSeconds);
}
