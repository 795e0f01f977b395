#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

// The one Zudev of a data folder. The first start holds a lock file in the folder and answers a
// local socket named after it; a later start finds the lock held, asks the holder to show its
// window and ends, so that two processes never work the same store and the same agents.
// The lock goes with its process: the kernel releases the file lock a killed process held, and
// the next start takes the lock file over.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        owner,         // this process is the folder's Zudev
        shownElsewhere, // the running one was asked to show its window and said it would
        refused,       // the lock is held but its holder does not answer, or it cannot be taken
    };
    struct Outcome {
        Claim claim = Claim::refused;
        std::unique_ptr<SingleInstance> instance; // the owner's, kept for the life of the process
        QString error;                            // French, when refused
    };
    // Waits at most `patienceMs` for a holder to answer, or for the lock to come free.
    static Outcome claim(const QString& folder, int patienceMs = 1500);
    // The socket's name for `folder`: the same for every start on it, short enough for any
    // temporary folder.
    static QString serverName(const QString& folder);
    static QString lockFilePath(const QString& folder);

Q_SIGNALS:
    // A later start asked for the window.
    void showRequested();

private:
    explicit SingleInstance(const QString& folder);
    bool listen();
    void answer(class QLocalSocket* socket);

    QString m_name;
    QLockFile m_lock;
    QLocalServer m_server;
};
