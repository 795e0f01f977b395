/*
 * Keeps one session per key and decides when it dies: on removal, at shutdown, or once it has been
 * hidden too long. session() and setVisible() maintain the access times and the visible set, which
 * prune() reads on a repeating tick. Every path to closing goes through close(), so the three
 * containers stay in step.
 */
#include "code/browser/BrowserSessionStore.h"

#include <QCoreApplication>

BrowserSessionStore::BrowserSessionStore(QObject* parent) : QObject(parent)
{
    scheduleTick();
}

BrowserSessionStore::~BrowserSessionStore()
{
    m_tick.cancel();
    stopAll();
}

BrowserSessionStore& BrowserSessionStore::shared()
{
    static BrowserSessionStore* store = [] {
        // Parented to the application object, which must therefore exist before the first call.
        auto* made = new BrowserSessionStore(qApp);
        // No ssh forward may outlive the application.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, made, &BrowserSessionStore::stopAll);
        return made;
    }();
    return *store;
}

void BrowserSessionStore::scheduleTick()
{
    // Each call is armed for a single run, so the callback schedules the next one after pruning.
    m_tick = Clock::shared().after(pruneInterval, this, [this] {
        prune(Clock::shared().now());
        scheduleTick();
    });
}

BrowserSession* BrowserSessionStore::session(const QString& key, const std::optional<Host>& host)
{
    m_lastAccess.insert(key, Clock::shared().now());
    BrowserSession* session = m_sessions.value(key);
    if (!session) {
        session = new BrowserSession(this);
        m_sessions.insert(key, session);
    }
    session->configure(host);
    return session;
}

void BrowserSessionStore::setVisible(const QString& key, bool visible)
{
    if (!m_sessions.contains(key)) return;
    if (visible) {
        m_visible.insert(key);
    } else {
        // The retention period starts at hiding, however long the tab was shown before.
        m_visible.remove(key);
        m_lastAccess.insert(key, Clock::shared().now());
    }
}

void BrowserSessionStore::prune(Date now)
{
    const QStringList keys = m_sessions.keys();
    for (const QString& key : keys) {
        if (m_visible.contains(key)) continue;
        const auto access = m_lastAccess.constFind(key);
        // An age of exactly 300 s is kept, 301 s is closed.
        if (access == m_lastAccess.constEnd() || now.secondsSince1970 - access->secondsSince1970 > retention) close(key);
    }
}

void BrowserSessionStore::remove(const QString& key)
{
    // The separator keeps similar ids apart: "chat1" matches "chat1:browser:a" but not
    // "chat10:browser:a". Keys are collected first because close() changes the hash being walked.
    const QString prefix = key + QStringLiteral(":browser:");
    QStringList keys{key};
    for (auto it = m_sessions.constBegin(); it != m_sessions.constEnd(); ++it)
        if (it.key().startsWith(prefix)) keys.append(it.key());
    for (const QString& each : std::as_const(keys)) close(each);
}

void BrowserSessionStore::close(const QString& key)
{
    if (BrowserSession* session = m_sessions.take(key)) {
        // Ends ssh here, since the session's destructor only cancels its load timeout.
        session->stopTunnel(true);
        // A pane may still be drawing it in this turn of the event loop.
        session->deleteLater();
    }
    m_lastAccess.remove(key);
    m_visible.remove(key);
}

void BrowserSessionStore::stopAll()
{
    const QStringList keys = m_sessions.keys();
    for (const QString& key : keys) close(key);
}
