#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

namespace {
const QByteArray showRequest = QByteArrayLiteral("show\n");
const QByteArray showAnswer = QByteArrayLiteral("shown\n");
// What a connection may send before its line is read; a longer one is dropped.
constexpr qint64 requestLimit = 16;
// Between two tries while the holder is not listening yet, or the lock is about to come free.
constexpr int retryMs = 50;
} // namespace

SingleInstance::SingleInstance(const QString& folder) : m_name(serverName(folder)), m_lock(lockFilePath(folder))
{
    // A lock counts as stale once the file lock its holder keeps open is free, whatever its age:
    // the holder died, even when another program named Zudev has since been given its pid.
    m_lock.setStaleLockTime(1);
}

QString SingleInstance::serverName(const QString& folder)
{
    const QFileInfo info(folder);
    const QString path = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("zudev-") + QString::fromLatin1(digest.left(16));
}

QString SingleInstance::lockFilePath(const QString& folder)
{
    return folder + QStringLiteral("/zudev.lock");
}

SingleInstance::Outcome SingleInstance::claim(const QString& folder, int patienceMs)
{
    Outcome outcome;
    std::unique_ptr<SingleInstance> instance(new SingleInstance(folder));
    const QDeadlineTimer deadline(patienceMs);
    for (;;) {
        if (instance->m_lock.tryLock(0)) {
            // Without its socket the owner still runs alone; later starts only cannot reach it.
            instance->listen();
            outcome.claim = Claim::owner;
            outcome.instance = std::move(instance);
            return outcome;
        }
        if (instance->m_lock.error() != QLockFile::LockFailedError) {
            outcome.error = QStringLiteral("Impossible de créer le verrou %1 : vérifie les droits du dossier de "
                                           "données de Zudev.")
                                .arg(lockFilePath(folder));
            return outcome;
        }
        QLocalSocket socket;
        socket.connectToServer(instance->m_name);
        if (socket.waitForConnected(int(deadline.remainingTime()))) {
            socket.write(showRequest);
            while (!socket.canReadLine() && socket.waitForReadyRead(int(deadline.remainingTime()))) {
            }
            if (socket.canReadLine() && socket.readLine(requestLimit) == showAnswer) {
                outcome.claim = Claim::shownElsewhere;
                return outcome;
            }
        }
        if (deadline.hasExpired()) break;
        QThread::msleep(retryMs);
    }
    qint64 pid = 0;
    QString hostName;
    QString application;
    const QString holder = instance->m_lock.getLockInfo(&pid, &hostName, &application)
                               ? QStringLiteral(" (processus %1)").arg(pid)
                               : QString();
    outcome.error = QStringLiteral("Zudev est déjà ouvert sur le dossier %1%2, mais ne répond pas. Attends qu’il "
                                   "réponde ou quitte-le, puis relance Zudev.")
                        .arg(folder, holder);
    return outcome;
}

bool SingleInstance::listen()
{
    // The lock is ours: a socket file left there belongs to a process that is gone.
    QLocalServer::removeServer(m_name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
            answer(socket);
        }
    });
    return m_server.listen(m_name);
}

void SingleInstance::answer(QLocalSocket* socket)
{
    if (socket->state() != QLocalSocket::ConnectedState) return;
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > requestLimit) socket->abort();
        return;
    }
    if (socket->readLine(requestLimit) == showRequest) {
        Q_EMIT showRequested();
        socket->write(showAnswer);
    }
    // What was written still goes out before the connection closes.
    socket->disconnectFromServer();
}
