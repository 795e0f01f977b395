#pragma once

#include "code/browser/BrowserSession.h"
#include "platform/Date.h"

#include <QHash>
#include <QObject>
#include <QSet>

// Owns the browser tabs' sessions, so a tab's page and tunnel outlive its pane; a session hidden
// for more than five minutes is closed by a check every minute. Keys: a chat's id, ":browser:"
// and a tab identifier. Main thread only.
class BrowserSessionStore : public QObject {
    Q_OBJECT

public:
    static constexpr double retention = 300;
    static constexpr double pruneInterval = 60;

    explicit BrowserSessionStore(QObject* parent = nullptr);
    ~BrowserSessionStore() override;

    // The process-wide store; it stops every session when the application quits.
    static BrowserSessionStore& shared();

    BrowserSession* session(const QString& key, const std::optional<Host>& host);
    void setVisible(const QString& key, bool visible);
    void prune(Date now);
    // The key itself and every key that starts with it followed by ":browser:".
    void remove(const QString& key);
    void stopAll();

    bool contains(const QString& key) const { return m_sessions.contains(key); }
    QStringList keys() const { return m_sessions.keys(); }

private:
    void scheduleTick();
    void close(const QString& key);

    QHash<QString, BrowserSession*> m_sessions;
    QHash<QString, Date> m_lastAccess;
    QSet<QString> m_visible;
    ScheduledCall m_tick;
};
