#pragma once

#include "code/workspace/GitRecords.h"
#include "model/AccountModels.h"
#include "model/ChatModels.h"
#include "model/Goal.h"
#include "model/TurnModels.h"
#include "platform/Clock.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class ChangeSnapshotStore;

// The rules of the change rail, the card at the top of a chat's activity rail: the goal's next
// run, the last turn's changes, its outputs, the sub-agents, the chat's sources and its window
// captures. The view state (window/ChangeRailState) reads the application model and shows them.

// One row of the rail's sources: a file brought into the chat, or a web link the user wrote.
struct RailSource {
    QString id;     // the attachment's id, or the link's absolute text
    QString title;  // the attachment's name, or the link's host and path
    QString target; // the file's path, or the link
    bool isFile = false;
    bool isPullRequest = false;
    QString symbol; // "photo", "doc", "arrow.triangle.pull" or "link"

    bool operator==(const RailSource&) const = default;
};

namespace ChangeRail {
// The goal when it is active, continues on its own and has its next run set.
std::optional<ThreadGoal> scheduledGoal(const std::optional<ThreadGoal>& goal);
// "Toutes les minutes", "Toutes les 2 heures", "Tous les 2 jours"… for a whole number of
// seconds. An interval that is not a positive finite number of at most 64 bits reads as a
// minute: such goals are refused at creation, and "Tous les 0 jours" would be false.
QString scheduleCadence(double continuationInterval);
// What the summary counts: nothing while busy or for a failed record; the record's files and
// lines; without a record, the working tree's summary.
std::optional<CodeChangeSummary> visibleSummary(bool busy, const std::optional<TurnChanges>& turnChanges,
                                                const std::optional<CodeChangeSummary>& snapshotSummary);
// The header's name: the source folder's last component, else the working folder's.
QString projectName(const ChatThread& thread);
// The turn's files with status exactly "A" or "??", in stored order.
QList<TurnFileChange> outputFiles(const std::optional<TurnChanges>& turnChanges);
// "2 en cours · 1 terminé · 1 en échec"; empty for an empty list.
QString subagentSummary(const QList<SubagentRecord>& subagents);
// The badge of the sub-agent at `index`: a claude agent always shows "asterisk".
QString subagentBadgeSymbol(qsizetype index, Provider provider);
QColor subagentBadgeColor(qsizetype index);
// "chat id:count:first id:last id:attachment entries": changes when the loaded page does.
QString sourceRevision(const QString& threadID, const QList<ChatMessage>& messages, qsizetype attachmentEntries);
// The turn's files as the code caches name them.
QList<ChangedFile> changedFiles(const QList<TurnFileChange>& files);

// The card's height rule: a reported content height is taken when the card is compact and the
// height is a positive finite number more than half a point from the last one.
struct ContentHeight {
    double measured = 0;
    bool animated = false; // the last change should be animated (every one but the first)
};
std::optional<ContentHeight> acceptContentHeight(const std::optional<double>& compactMaxHeight, double measured,
                                                 double reported);
// min(compactMaxHeight, max(1, measured)); none when the container decides.
std::optional<double> cardHeight(const std::optional<double>& compactMaxHeight, double measured);

// Web links in a message, in order: runs that start with a scheme and "://", and bare "www."
// hosts read as http; closing punctuation that ends a sentence is left out. Only valid http and
// https addresses with a host are returned.
QList<QUrl> webLinks(const QString& text);
// The host whose pull-request links get their own symbol.
inline constexpr char16_t pullRequestHost[] = u"github.com";
// Files of every message of the chat and links of its user messages, newest message first, a
// file before the links of its message, each path and link once.
QList<RailSource> collectSources(const QList<ChatMessage>& messages,
                                 const QHash<QString, QList<ChatAttachment>>& attachments, const QString& threadID);
// The sources of the whole chat from a read-only connection on the store at `databasePath`:
// the user messages' texts and the attachment rows only. None when the store cannot be opened
// or read. Blocking.
std::optional<QList<RailSource>> loadChatSources(const QString& databasePath, const QString& threadID);

// The milliseconds since 1970 that a capture file's name carries ("capture-<ms>-<suffix>.png"),
// or none.
std::optional<qint64> captureMillis(const QString& fileName);
// The three greatest "capture-*.png" file names of the folder, as paths, greatest first.
QStringList recentCaptureFiles(const QString& folder);
} // namespace ChangeRail

// What the rail calls on the snapshot store and the code caches; tests put a call log in its place.
struct ChangeRailServices {
    std::function<void(const QString& key)> beginViewing;
    std::function<void(const QString& key)> endViewing;
    std::function<void(const ChatThread& thread, const Host& host, bool force)> requestSnapshot;
    std::function<void(const TurnChanges& changes)> prefetchReviewIndex;
    std::function<void(const Host& host, const QString& directory, const TurnChanges& changes)> prefetchTurn;
    std::function<void(const Host& host, const QString& directory)> invalidateListing;
    std::function<void(const Host& host, const QString& directory)> invalidateCurrent;

    // The shared store and caches, dates on the shared clock.
    static ChangeRailServices shared(ChangeSnapshotStore& store);
};

// What the rail reads of the application model for its chat.
struct ChangeRailInputs {
    std::optional<ChatThread> thread;
    std::optional<Host> host;
    bool busy = false;
    std::optional<TurnChanges> latestTurnChanges; // the model's record, shown only while idle
    bool needsLocalProjectAuthorization = false;

    // The record the card treats as the latest turn: none while busy.
    std::optional<TurnChanges> turnChanges() const { return busy ? std::nullopt : latestTurnChanges; }
    std::optional<QString> snapshotKey() const;
};

// Keeps the chat folder's snapshot and the code caches fresh while the card is shown: one
// viewing registration at most, snapshot requests, prefetches after a turn and invalidations
// when one ends. Changes seen before the card appears or after it goes only update the values
// later changes are compared with.
class ChangeRailLifecycle {
public:
    explicit ChangeRailLifecycle(ChangeRailServices services);
    ~ChangeRailLifecycle();

    void appeared(const ChangeRailInputs& inputs);
    void update(const ChangeRailInputs& inputs);
    void disappeared();

    const std::optional<QString>& viewedKey() const { return m_viewedKey; }

private:
    void trackVisibleSnapshot(const QString& key);
    void stopViewing();
    void requestIfIdle();
    void prefetchRecord(bool withIndex);

    ChangeRailServices m_services;
    ChangeRailInputs m_inputs;
    bool m_onScreen = false;
    std::optional<QString> m_viewedKey;
};

// Watches a chat's capture folder: the three newest capture files and "latest.png", a pass every
// 0.25 s while the chat is busy and every 2 s otherwise, on the clock. The folder is listed and
// the picture decoded on the utility pool, never on the main thread; a picture is decoded only
// when the file's date (to the millisecond) changed, and applied only if that date is still the
// file's after the decode. A name that is not a regular file is no capture; an undecodable
// picture is tried again only after its date changes.
class CaptureWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr double busyInterval = 0.25;
    static constexpr double idleInterval = 2;
    // Pictures are kept at most this wide or high, and refused above this many pixels.
    static constexpr int maxPreviewSide = 1600;
    static constexpr qint64 maxSourcePixels = 64LL * 1024 * 1024;

    CaptureWatcher(QString folder, std::function<bool()> isBusy, Clock& clock = Clock::shared(),
                   QObject* parent = nullptr);
    ~CaptureWatcher() override;

    // Starts the passes; the first runs at once.
    void start();
    void stop();

    const QString& folder() const { return m_folder; }
    const QStringList& recentCaptures() const { return m_recent; }
    const QImage& latestImage() const { return m_image; }
    // Milliseconds since 1970 of "latest.png" when last looked at; none when it is missing.
    const std::optional<qint64>& latestDate() const { return m_latestDate; }
    bool passRunning() const { return m_running; }
    int passCount() const { return m_passes; }

    // One pass read off the main thread: `knownDate` is the date whose picture is held.
    struct PassResult {
        QStringList recent;
        std::optional<qint64> latestDate;
        bool decoded = false; // `image` was decoded for `latestDate`
        QImage image;
    };
    static PassResult readPass(const QString& folder, const std::optional<qint64>& knownDate);
    // The picture of a regular file, scaled down to maxPreviewSide; null otherwise.
    static QImage decodeCapture(const QString& path);
    // The modification time of a regular file in milliseconds, or none.
    static std::optional<qint64> regularFileDate(const QString& path);

Q_SIGNALS:
    void recentCapturesChanged();
    void latestChanged();
    void passFinished();

private:
    void runPass();
    void apply(const PassResult& result);
    void scheduleNext();

    QString m_folder;
    std::function<bool()> m_isBusy;
    Clock& m_clock;
    QStringList m_recent;
    QImage m_image;
    std::optional<qint64> m_latestDate;
    bool m_active = false;
    bool m_running = false;
    int m_passes = 0;
    ScheduledCall m_next;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
