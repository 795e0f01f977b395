/*
 * Stores each chat's tabs as JSON in the user defaults, behind a bounded memory cache. A save
 * updates the memory at once and hands the session to the persistence object, whose single pool
 * thread writes pending sessions together after a short delay. A lookup tries memory first, then
 * has pending writes carried out before it reads and decodes the stored bytes. Two locks share the
 * work: m_lock covers the pending map for a moment, while m_queue is held for a whole drain and is
 * taken first.
 */
#include "code/pane/WorkspaceTabs.h"

#include "platform/Identifiers.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QThread>

QString WorkspaceTab::title() const
{
    if (!path) return CodePaneModes::tabTitle(mode);
    // The last component as the platform's path helper gives it: trailing slashes do not
    // count, and "/" stays "/".
    QString text = *path;
    while (text.size() > 1 && text.endsWith(QLatin1Char('/'))) text.chop(1);
    if (text == QLatin1String("/")) return text;
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    // src/app/ is cut to src/app above and gives app; a path without a slash is its own title.
    return slash < 0 ? text : text.mid(slash + 1);
}

QString workspaceTabIDText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QByteArray encodeWorkspaceTabSession(const WorkspaceTabSession& session)
{
    QJsonArray tabs;
    for (const WorkspaceTab& tab : session.tabs) {
        // The mode is stored by label and read back with fromLabel(), so changing a label can make
        // sessions stored with the old one unreadable.
        QJsonObject object{{QStringLiteral("id"), workspaceTabIDText(tab.id)},
                           {QStringLiteral("mode"), CodePaneModes::label(tab.mode)}};
        if (tab.path) object.insert(QStringLiteral("path"), *tab.path);
        tabs.append(object);
    }
    QJsonObject root{{QStringLiteral("tabs"), tabs}};
    if (session.activeID) root.insert(QStringLiteral("activeID"), workspaceTabIDText(*session.activeID));
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

namespace {
std::optional<QUuid> uuidFrom(const QJsonValue& value)
{
    // Checked first because QUuid::fromString gives a null id for bad text instead of failing.
    if (!value.isString() || !isUUIDText(value.toString())) return std::nullopt;
    return QUuid::fromString(value.toString());
}
} // namespace

std::optional<WorkspaceTabSession> decodeWorkspaceTabSession(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject root = document.object();
    if (!root.value(QStringLiteral("tabs")).isArray()) return std::nullopt;

    WorkspaceTabSession session;
    // One bad tab rejects the whole session, which restore() then treats as if none were stored.
    // An empty array is accepted.
    for (const QJsonValue& value : root.value(QStringLiteral("tabs")).toArray()) {
        if (!value.isObject()) return std::nullopt;
        const QJsonObject object = value.toObject();
        const std::optional<QUuid> id = uuidFrom(object.value(QStringLiteral("id")));
        const QJsonValue modeValue = object.value(QStringLiteral("mode"));
        if (!id || !modeValue.isString()) return std::nullopt;
        const std::optional<CodePaneMode> mode = CodePaneModes::fromLabel(modeValue.toString());
        if (!mode) return std::nullopt;
        WorkspaceTab tab{*id, *mode, std::nullopt};
        const QJsonValue path = object.value(QStringLiteral("path"));
        if (path.isString()) tab.path = path.toString();
        else if (!path.isUndefined() && !path.isNull()) return std::nullopt;
        session.tabs.append(tab);
    }
    const QJsonValue active = root.value(QStringLiteral("activeID"));
    if (!active.isUndefined() && !active.isNull()) {
        // The id is not matched against the tabs; restore() falls back to another tab when none
        // has it.
        session.activeID = uuidFrom(active);
        if (!session.activeID) return std::nullopt;
    }
    return session;
}

std::optional<qsizetype> restorableBrowserTabIndex(const QList<CodePaneMode>& modes,
                                                   std::optional<qsizetype> activeIndex)
{
    if (activeIndex && *activeIndex >= 0 && *activeIndex < modes.size() && modes[*activeIndex] == CodePaneMode::browser)
        return activeIndex;
    const qsizetype first = modes.indexOf(CodePaneMode::browser);
    if (first < 0) return std::nullopt;
    return first;
}

WorkspaceTabPersistence::WorkspaceTabPersistence(UserDefaults* defaults)
    : m_defaults(defaults)
{
    m_pool.setMaxThreadCount(1);
}

WorkspaceTabPersistence::~WorkspaceTabPersistence()
{
    // A delayed task still uses this object's members, so it must end first.
    m_pool.waitForDone();
}

UserDefaults& WorkspaceTabPersistence::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::shared();
}

void WorkspaceTabPersistence::save(const WorkspaceTabSession& session, const QString& key)
{
    {
        QMutexLocker locker(&m_lock);
        m_pending.insert(key, session);
        // The window starts at the first save and is not extended: saves for one chat at 0, 20 and
        // 50 ms are normally written once, with the third session.
        if (m_scheduled) return;
        m_scheduled = true;
    }
    // The delay runs on the writer's own thread; a later save joins this drain.
    m_pool.start([this] {
        // Sleeps before taking m_queue, so that read() and flush() do not wait out the delay.
        QThread::msleep(delayMilliseconds);
        QMutexLocker queue(&m_queue);
        drain();
    });
}

// The caller must hold m_queue. The map is swapped out under m_lock so that save() is not held up
// while sessions are encoded and written, and clearing m_scheduled lets a save from then on start
// a new task.
void WorkspaceTabPersistence::drain()
{
    QHash<QString, WorkspaceTabSession> taken;
    {
        QMutexLocker locker(&m_lock);
        taken.swap(m_pending);
        m_scheduled = false;
    }
    for (auto it = taken.cbegin(); it != taken.cend(); ++it) defaults().set(it.key(), encodeWorkspaceTabSession(it.value()));
}

std::optional<QByteArray> WorkspaceTabPersistence::read(const QString& key)
{
    // Held over both the drain and the lookup: a batch already taken by the pool thread is in the
    // store before the key is read.
    QMutexLocker queue(&m_queue);
    drain();
    const QVariant value = defaults().value(key);
    if (!value.isValid() || value.typeId() != QMetaType::QByteArray) return std::nullopt;
    return value.toByteArray();
}

void WorkspaceTabPersistence::flush()
{
    QMutexLocker queue(&m_queue);
    drain();
}

WorkspaceTabMemory& WorkspaceTabMemory::shared()
{
    // Never destroyed: the application flushes it at termination, and a static destructor
    // would run after the settings it writes to are gone. A process that ends without that
    // step still writes its waiting changes when its application object goes, before the
    // writer's thread could wake into a process already tearing its settings down.
    static auto* memory = [] {
        auto* made = new WorkspaceTabMemory();
        qAddPostRoutine([] { WorkspaceTabMemory::shared().persistence().flush(); });
        return made;
    }();
    return *memory;
}

WorkspaceTabMemory::WorkspaceTabMemory(UserDefaults* defaults, qsizetype maximumEntries, qint64 maximumCost)
    : m_persistence(defaults)
    , m_maximumEntries(maximumEntries)
    , m_maximumCost(maximumCost)
{
}

qint64 WorkspaceTabMemory::cost(const WorkspaceTabSession& session, const QString& threadID)
{
    // A 36-byte chat id with one general tab and one with a 20-byte path costs 96 + 36 + 96 + 96 +
    // 20 = 344.
    qint64 total = 96 + threadID.toUtf8().size();
    for (const WorkspaceTab& tab : session.tabs) total += 96 + (tab.path ? tab.path->toUtf8().size() : 0);
    return total;
}

void WorkspaceTabMemory::cache(const WorkspaceTabSession& session, const QString& threadID)
{
    ++m_accessClock;
    if (auto it = m_sessions.find(threadID); it != m_sessions.end()) {
        m_totalCost -= it->cost;
        m_sessions.erase(it);
    }
    const qint64 entryCost = cost(session, threadID);
    // A session above the whole limit is not held, and the older entry is already gone, so
    // session() reads the new one from the store.
    if (entryCost <= m_maximumCost) {
        m_sessions.insert(threadID, Entry{session, entryCost, m_accessClock});
        m_totalCost += entryCost;
    }
    // Drops the entry with the lowest access number until both limits hold; the newest entry has
    // the highest and goes last.
    while ((m_sessions.size() > m_maximumEntries || m_totalCost > m_maximumCost) && !m_sessions.isEmpty()) {
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (it->access < oldest->access) oldest = it;
        m_totalCost -= oldest->cost;
        m_sessions.erase(oldest);
    }
}

void WorkspaceTabMemory::clear()
{
    m_persistence.flush();
    m_sessions.clear();
    m_totalCost = 0;
}

std::optional<WorkspaceTabSession> WorkspaceTabMemory::session(const QString& threadID)
{
    if (auto it = m_sessions.find(threadID); it != m_sessions.end()) {
        it->access = ++m_accessClock;
        return it->session;
    }
    // read() writes pending sessions first, so a chat dropped from memory right after its save is
    // still found.
    const std::optional<QByteArray> data = m_persistence.read(key(threadID));
    if (!data) return std::nullopt;
    const std::optional<WorkspaceTabSession> decoded = decodeWorkspaceTabSession(*data);
    if (!decoded) return std::nullopt;
    cache(*decoded, threadID);
    return decoded;
}

void WorkspaceTabMemory::save(const QList<WorkspaceTab>& tabs, const std::optional<QUuid>& activeID,
                              const QString& threadID)
{
    const WorkspaceTabSession session{tabs, activeID};
    // An equal session in memory was read from the store or already handed to the writer, so just
    // its access number is renewed.
    if (auto it = m_sessions.find(threadID); it != m_sessions.end() && it->session == session) {
        it->access = ++m_accessClock;
        return;
    }
    cache(session, threadID);
    m_persistence.save(session, key(threadID));
}
