/*
 * Works out what the change rail card shows and keeps the data behind it current. The functions in
 * the ChangeRail namespace are pure rules that turn goals, turn records, sub-agents and measured
 * heights into texts, counts and sizes. ChangeRailLifecycle holds the state: appeared, update and
 * disappeared compare new inputs with the last ones and call the functions in ChangeRailServices,
 * which shared() binds to the snapshot store and the caches. A snapshot registration is begun and
 * ended in pairs, tracked by m_viewedKey.
 */
#include "code/pane/ChangeRail.h"

#include "code/source/FilePreviewCache.h"
#include "code/workspace/ChangeSnapshot.h"
#include "code/workspace/ProjectFiles.h"
#include "code/workspace/TurnReviewIndexCache.h"
#include "platform/Numbers.h"

#include <QFileInfo>
#include <cmath>

namespace ChangeRail {

std::optional<ThreadGoal> scheduledGoal(const std::optional<ThreadGoal>& goal)
{
    if (!goal || goal->status != GoalStatus::active || !goal->autoContinueEnabled || !goal->nextRunAt)
        return std::nullopt;
    // The whole goal is returned, and its nextRunAt is certain to be set.
    return goal;
}

QString scheduleCadence(double continuationInterval)
{
    const QString everyMinute = QStringLiteral("Toutes les minutes");
    if (!std::isfinite(continuationInterval)) return everyMinute;
    // Fractions of a second are dropped first, so 3600.8 reads as an hour, and 0.5 becomes 0 and
    // reads as a minute.
    const std::optional<qint64> whole = wholeNumber(std::trunc(continuationInterval));
    if (!whole || *whole <= 0) return everyMinute;
    const qint64 s = *whole;
    if (s == 60) return everyMinute;
    if (s == 86400) return QStringLiteral("Tous les jours");
    if (s == 3600) return QStringLiteral("Toutes les heures");
    // Days are tested before hours because whole days are whole hours too: 172800 gives 2 days,
    // not 48 hours. What is not a whole number of hours is told in minutes, so 5400 gives 90
    // minutes, and 7200 reaches the last line as 2 hours.
    if (s % 86400 == 0) return QStringLiteral("Tous les %1 jours").arg(s / 86400);
    // Leftover seconds are dropped, so 150 reads as 2 minutes; below 60 the division would give 0,
    // hence the 1.
    if (s % 3600 != 0) return QStringLiteral("Toutes les %1 minutes").arg(s < 60 ? 1 : s / 60);
    return QStringLiteral("Toutes les %1 heures").arg(s / 3600);
}

std::optional<CodeChangeSummary> visibleSummary(bool busy, const std::optional<TurnChanges>& turnChanges,
                                                const std::optional<CodeChangeSummary>& snapshotSummary)
{
    if (busy) return std::nullopt;
    if (!turnChanges) return snapshotSummary;
    // A failed record hides the summary and does not fall back to the snapshot, whose figures
    // describe the working tree and not the turn.
    if (turnChanges->error) return std::nullopt;
    CodeChangeSummary summary;
    summary.files = turnChanges->files.size();
    summary.exact = true;
    for (const TurnFileChange& file : turnChanges->files) {
        summary.additions = saturatedSum(summary.additions, file.additions.value_or(0));
        summary.deletions = saturatedSum(summary.deletions, file.deletions.value_or(0));
        // Missing counts were added as 0, so the totals are a lower bound.
        if (!file.additions || !file.deletions) summary.exact = false;
    }
    return summary;
}

QString projectName(const ChatThread& thread)
{
    const QString folder = thread.sourceDirectory.value_or(thread.workDirectory);
    // QFileInfo gives an empty name for a path ending in a slash, so "/a/b/" is cut to "/a/b" and
    // gives "b". The root keeps its one slash, has no file name, and is returned as "/".
    QString trimmed = folder;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
    const QString name = QFileInfo(trimmed).fileName();
    return name.isEmpty() ? trimmed : name;
}

QList<TurnFileChange> outputFiles(const std::optional<TurnChanges>& turnChanges)
{
    QList<TurnFileChange> outputs;
    if (!turnChanges) return outputs;
    for (const TurnFileChange& file : turnChanges->files) {
        if (file.status == QLatin1String("A") || file.status == QLatin1String("??")) outputs.append(file);
    }
    return outputs;
}

QString subagentSummary(const QList<SubagentRecord>& subagents)
{
    qsizetype running = 0, completed = 0, failed = 0;
    for (const SubagentRecord& record : subagents) {
        switch (record.status) {
        case SubagentStatus::running: ++running; break;
        case SubagentStatus::completed: ++completed; break;
        case SubagentStatus::failed: ++failed; break;
        }
    }
    QStringList parts;
    // Groups with a count of 0 are left out, so no separator stands alone.
    if (running > 0) parts << QStringLiteral("%1 en cours").arg(running);
    if (completed > 0) parts << QStringLiteral("%1 terminé%2").arg(completed).arg(completed == 1 ? "" : "s");
    if (failed > 0) parts << QStringLiteral("%1 en échec").arg(failed);
    return parts.join(QStringLiteral(" · "));
}

QString subagentBadgeSymbol(qsizetype index, Provider provider)
{
    static const char* const symbols[] = {"circle.hexagongrid.fill", "sun.max.fill", "asterisk", "sparkle"};
    if (provider == Provider::claude) return QStringLiteral("asterisk");
    // The symbols repeat after four: index 5 takes the second. The colour follows the index in the
    // same way, also for a claude agent.
    return QString::fromLatin1(symbols[std::abs(index) % 4]);
}

QColor subagentBadgeColor(qsizetype index)
{
    static const double colors[4][3] = {{0.69, 0.54, 0.83}, {0.89, 0.72, 0.22}, {0.94, 0.57, 0.34}, {0.47, 0.67, 0.91}};
    const double* c = colors[std::abs(index) % 4];
    return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]));
}

QString sourceRevision(const QString& threadID, const QList<ChatMessage>& messages, qsizetype attachmentEntries)
{
    // Loading older messages changes the count and the first id; a new message changes the count
    // and the last id. An empty page leaves both ids empty, as in "t1:0:::2".
    return QStringLiteral("%1:%2:%3:%4:%5")
        .arg(threadID)
        .arg(messages.size())
        .arg(messages.isEmpty() ? QString() : messages.first().id)
        .arg(messages.isEmpty() ? QString() : messages.last().id)
        .arg(attachmentEntries);
}

QList<ChangedFile> changedFiles(const QList<TurnFileChange>& files)
{
    QList<ChangedFile> changed;
    changed.reserve(files.size());
    for (const TurnFileChange& file : files) {
        ChangedFile entry;
        entry.status = file.status;
        entry.path = file.path;
        entry.additions = file.additions;
        entry.deletions = file.deletions;
        changed.append(entry);
    }
    return changed;
}

std::optional<ContentHeight> acceptContentHeight(const std::optional<double>& compactMaxHeight, double measured,
                                                 double reported)
{
    if (!compactMaxHeight) return std::nullopt;
    // NaN has to be refused here: the comparisons below are false for it, so it would pass as a
    // new height.
    if (!std::isfinite(reported) || reported <= 0) return std::nullopt;
    // Small differences are ignored so that layout rounding does not trigger another change. From
    // 120, a report of 120.4 is dropped and 121 is taken. A measured 0 means no height has been
    // taken yet, so that first one is not animated.
    if (std::abs(reported - measured) <= 0.5) return std::nullopt;
    return ContentHeight{reported, measured != 0};
}

std::optional<double> cardHeight(const std::optional<double>& compactMaxHeight, double measured)
{
    if (!compactMaxHeight) return std::nullopt;
    // The maximum is applied last. With a maximum of 300, an unmeasured card gets 1, a measured
    // 450 gets 300.
    return std::min(*compactMaxHeight, std::max(1.0, measured));
}
} // namespace ChangeRail

// The lambdas hold a reference to the store, so it must outlive the returned services and any
// lifecycle built on them. The clock is read at each call, not when the services are made.
ChangeRailServices ChangeRailServices::shared(ChangeSnapshotStore& store)
{
    ChangeRailServices services;
    services.beginViewing = [&store](const QString& key) { store.beginViewing(key, Clock::shared().monotonic()); };
    services.endViewing = [&store](const QString& key) { store.endViewing(key, Clock::shared().monotonic()); };
    services.requestSnapshot = [&store](const ChatThread& thread, const Host& host, bool force) {
        store.request(thread, host, force);
    };
    services.prefetchReviewIndex = [](const TurnChanges& changes) { TurnReviewIndexCache::shared().prefetch(changes); };
    services.prefetchTurn = [](const Host& host, const QString& directory, const TurnChanges& changes) {
        // A missing tree is passed as an empty string; ChangeRailLifecycle calls this only when
        // both trees are there.
        FilePreviewCache::shared().prefetchTurn(host, directory, ChangeRail::changedFiles(changes.files),
                                                changes.beforeTree.value_or(QString()),
                                                changes.afterTree.value_or(QString()));
    };
    services.invalidateListing = [](const Host& host, const QString& directory) {
        ProjectFileListCache::shared().invalidate(host, directory);
    };
    services.invalidateCurrent = [](const Host& host, const QString& directory) {
        FilePreviewCache::shared().invalidateCurrent(host, directory);
    };
    return services;
}

std::optional<QString> ChangeRailInputs::snapshotKey() const
{
    if (!thread) return std::nullopt;
    // The key names the host and working folder, not the chat, so two chats in the same folder
    // share one. The zero character keeps the two parts apart.
    return thread->hostID + QChar(u'\0') + thread->workDirectory;
}

namespace {
// A record is identified by its message: new contents under the same message id do not count as a
// new record in update.
std::optional<QString> recordID(const std::optional<TurnChanges>& changes)
{
    if (!changes) return std::nullopt;
    return changes->messageID;
}

bool hasBothTrees(const std::optional<TurnChanges>& changes)
{
    return changes && changes->beforeTree && changes->afterTree;
}
} // namespace

ChangeRailLifecycle::ChangeRailLifecycle(ChangeRailServices services) : m_services(std::move(services)) {}

ChangeRailLifecycle::~ChangeRailLifecycle()
{
    // A card destroyed while shown still gives its registration back.
    if (m_onScreen) stopViewing();
}

void ChangeRailLifecycle::appeared(const ChangeRailInputs& inputs)
{
    // Stored even when the card is already shown, because update compares against it; only the
    // first call goes on to register and request.
    m_inputs = inputs;
    if (m_onScreen) return;
    m_onScreen = true;
    const std::optional<QString> key = inputs.snapshotKey();
    if (key && !inputs.turnChanges() && !inputs.busy) trackVisibleSnapshot(*key);
    requestIfIdle();
    prefetchRecord(true);
}

void ChangeRailLifecycle::update(const ChangeRailInputs& inputs)
{
    // Copied before m_inputs is replaced, since every test below needs the old and the new values.
    const ChangeRailInputs previous = m_inputs;
    m_inputs = inputs;
    if (!m_onScreen) return;

    const std::optional<QString> key = inputs.snapshotKey();
    // The folder moved while no record is shown: the registration follows it.
    if (key != previous.snapshotKey() && key && m_viewedKey && !inputs.turnChanges()) trackVisibleSnapshot(*key);

    const std::optional<QString> record = recordID(inputs.turnChanges());
    // Because turnChanges() is none while busy, a turn shows up as two record changes. Going from
    // record m1 to busy reads as m1 to none, which registers the folder; finishing with m2 reads
    // as none to m2, which ends that registration and prefetches m2.
    const bool recordChanged = record != recordID(previous.turnChanges());
    if (recordChanged) {
        if (inputs.turnChanges()) stopViewing();
        else if (key) trackVisibleSnapshot(*key);
    }

    const std::optional<QString> threadID = inputs.thread ? std::optional<QString>(inputs.thread->id) : std::nullopt;
    const std::optional<QString> previousThreadID =
        previous.thread ? std::optional<QString>(previous.thread->id) : std::nullopt;
    // Another chat may need its own snapshot; requestIfIdle decides from the new inputs, so
    // m_inputs must already be replaced.
    if (threadID != previousThreadID) requestIfIdle();
    if (recordChanged) prefetchRecord(true);

    // The end of a turn: what the turn may have changed is read again.
    if (previous.busy && !inputs.busy && inputs.host && inputs.thread) {
        const Host& host = *inputs.host;
        const QString& directory = inputs.thread->workDirectory;
        // The old listing and current files are dropped before anything is asked for again, or the
        // requests below could be answered with what was read before the turn ended.
        m_services.invalidateListing(host, directory);
        m_services.invalidateCurrent(host, directory);
        const std::optional<TurnChanges> changes = inputs.turnChanges();
        if (!changes) m_services.requestSnapshot(*inputs.thread, host, true);
        else if (hasBothTrees(changes)) m_services.prefetchTurn(host, directory, *changes);
    }
}

void ChangeRailLifecycle::disappeared()
{
    // A second call, or one before the card appeared, does nothing. m_inputs stays, ready to be
    // replaced when the card is shown again.
    if (!m_onScreen) return;
    m_onScreen = false;
    stopViewing();
}

void ChangeRailLifecycle::trackVisibleSnapshot(const QString& key)
{
    // Staying on the same key must not begin a second viewing, as only one end would follow. On a
    // new key the old viewing ends first, so two are never open at once.
    if (m_viewedKey == key) return;
    if (m_viewedKey) m_services.endViewing(*m_viewedKey);
    m_services.beginViewing(key);
    m_viewedKey = key;
}

void ChangeRailLifecycle::stopViewing()
{
    // Does nothing without a registration, so the callers need not check.
    if (m_viewedKey) m_services.endViewing(*m_viewedKey);
    m_viewedKey.reset();
}

void ChangeRailLifecycle::requestIfIdle()
{
    // A snapshot is of use only when no record is shown, and while a turn runs the folder is still
    // changing.
    if (m_inputs.turnChanges() || m_inputs.busy || !m_inputs.host || !m_inputs.thread) return;
    if (m_inputs.needsLocalProjectAuthorization) return;
    m_services.requestSnapshot(*m_inputs.thread, *m_inputs.host, false);
}

void ChangeRailLifecycle::prefetchRecord(bool withIndex)
{
    const std::optional<TurnChanges> changes = m_inputs.turnChanges();
    // Both trees are needed because they name the two sides of the turn's files. While busy there
    // is no record, so nothing is prefetched.
    if (!m_inputs.host || !m_inputs.thread || !hasBothTrees(changes)) return;
    if (withIndex) m_services.prefetchReviewIndex(*changes);
    m_services.prefetchTurn(*m_inputs.host, m_inputs.thread->workDirectory, *changes);
}
