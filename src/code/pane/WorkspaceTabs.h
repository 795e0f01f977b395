#pragma once

#include "code/pane/CodePaneMode.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QThreadPool>
#include <QUuid>
#include <optional>

class UserDefaults;

// One tab of the code pane: a view of the chat's project, optionally fixed to one file.
struct WorkspaceTab {
    QUuid id;
    CodePaneMode mode = CodePaneMode::changes;
    std::optional<QString> path; // project-relative

    // The file name of the path when there is one, else the mode's tab title.
    QString title() const;
    bool operator==(const WorkspaceTab&) const = default;
};

// A chat's tabs in strip order and its active tab.
struct WorkspaceTabSession {
    QList<WorkspaceTab> tabs;
    std::optional<QUuid> activeID;

    bool operator==(const WorkspaceTabSession&) const = default;
};

// The upper-case, hyphenated text of a tab id, as stored and as browser session keys use it.
QString workspaceTabIDText(const QUuid& id);

// The stored JSON form: {"tabs":[{"id","mode","path"?}],"activeID"?}; "mode" is the French label.
QByteArray encodeWorkspaceTabSession(const WorkspaceTabSession& session);
// None for anything that does not read as a whole: not JSON, a required key missing or of the
// wrong type, an id that is not a UUID, an unknown mode.
std::optional<WorkspaceTabSession> decodeWorkspaceTabSession(const QByteArray& data);

// The browser tab to bring forward: the active one when it is a browser tab, else the first one.
std::optional<qsizetype> restorableBrowserTabIndex(const QList<CodePaneMode>& modes,
                                                   std::optional<qsizetype> activeIndex);

// Writes tab sessions to the user defaults in bursts: every save of a 60 ms window lands in one
// drain on the writer's own thread, each key once with its latest session.
class WorkspaceTabPersistence {
public:
    static constexpr int delayMilliseconds = 60;

    // Without a store, the process-wide user defaults of the moment.
    explicit WorkspaceTabPersistence(UserDefaults* defaults = nullptr);
    ~WorkspaceTabPersistence();

    void save(const WorkspaceTabSession& session, const QString& key);
    // Writes what is pending, then reads the key; none when it holds no data.
    std::optional<QByteArray> read(const QString& key);
    // Every pending session is in the store when this returns.
    void flush();

private:
    void drain();
    UserDefaults& defaults() const;

    UserDefaults* m_defaults;
    QMutex m_lock; // guards m_pending and m_scheduled
    QHash<QString, WorkspaceTabSession> m_pending;
    bool m_scheduled = false;
    QMutex m_queue; // one drain at a time, as on a serial queue
    QThreadPool m_pool;
};

// Each chat's tabs, held in a bounded memory (64 chats, about 2 MiB) in front of the user
// defaults ("workspaceTabs:" + chat id). Main thread.
class WorkspaceTabMemory {
public:
    static constexpr qsizetype defaultMaximumEntries = 64;
    static constexpr qint64 defaultMaximumCost = 2097152;

    static WorkspaceTabMemory& shared();
    explicit WorkspaceTabMemory(UserDefaults* defaults = nullptr, qsizetype maximumEntries = defaultMaximumEntries,
                                qint64 maximumCost = defaultMaximumCost);

    static QString key(const QString& threadID) { return QStringLiteral("workspaceTabs:") + threadID; }
    // 96, the chat id's UTF-8 bytes, and 96 plus the path's UTF-8 bytes per tab.
    static qint64 cost(const WorkspaceTabSession& session, const QString& threadID);

    // From memory, else read and decoded from the store (then kept); none when nothing usable
    // is stored.
    std::optional<WorkspaceTabSession> session(const QString& threadID);
    // Keeps the session and schedules its write, unless memory already holds the same one.
    void save(const QList<WorkspaceTab>& tabs, const std::optional<QUuid>& activeID, const QString& threadID);

    WorkspaceTabPersistence& persistence() { return m_persistence; }
    // Writes what waits, then forgets the tabs held in memory (the store keeps them): a process
    // that replaces its user defaults (tests) reads each chat's tabs from the new ones.
    void clear();
    qsizetype entryCount() const { return m_sessions.size(); }
    qint64 totalCost() const { return m_totalCost; }
    bool holds(const QString& threadID) const { return m_sessions.contains(threadID); }

private:
    struct Entry {
        WorkspaceTabSession session;
        qint64 cost = 0;
        quint64 access = 0;
    };
    void cache(const WorkspaceTabSession& session, const QString& threadID);

    QHash<QString, Entry> m_sessions;
    quint64 m_accessClock = 0;
    qint64 m_totalCost = 0;
    WorkspaceTabPersistence m_persistence;
    qsizetype m_maximumEntries;
    qint64 m_maximumCost;
};
