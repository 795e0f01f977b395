#pragma once

#include "model/Models.h"
#include "platform/Clock.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <optional>

// The live state of one running turn: reply text, status line, activity lines and timeline.
// Changes are buffered and shown in two batches (the text; status, activities and timeline),
// each 0.12 s after the first pending change, with one `changed` signal per batch, so views
// redraw a few times a second however fast the agent streams. Main thread only.
class RuntimeDisplay : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool hasFinalResponse READ hasFinalResponse NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QStringList activities READ activities NOTIFY changed)
    Q_PROPERTY(qint64 timelineRevision READ timelineRevision NOTIFY changed)
    Q_PROPERTY(QString timelineMessageText READ timelineMessageText NOTIFY changed)

public:
    static constexpr double batchDelay = 0.12;
    static constexpr qsizetype maximumActivities = 128;

    explicit RuntimeDisplay(const std::optional<TurnCheckpoint>& checkpoint = std::nullopt, QObject* parent = nullptr);
    ~RuntimeDisplay() override;

    Date startedAt() const { return m_startedAt; }
    const QString& text() const { return m_text; }
    bool hasFinalResponse() const { return m_hasFinalResponse; }
    const QString& status() const { return m_status; }
    const QStringList& activities() const { return m_activities; }
    const QList<ActivityTimelineEvent>& timelineEvents() const { return m_timelineEvents; }
    qint64 timelineRevision() const { return m_timelineRevision; }
    const QString& timelineMessageText() const { return m_timelineMessageText; }
    TurnActivityCounts timelineCounts() const { return m_timelineCounts; }

    void append(const QString& text);
    void setStatus(const QString& status);
    // The line also becomes the status line.
    void addActivity(const QString& line);
    // A new row, or a new state of a row already seen (same id).
    void addTimelineEvent(const ActivityTimelineEvent& event);
    // Replaces the streamed text, and drops the message row that repeats the reply.
    void setFinal(const QString& text);

    // The whole reply, shown and pending; `text` then holds it too, without a `changed` signal.
    QString takeText();
    // The complete lists, pending changes applied at once.
    QStringList takeActivities();
    QList<ActivityTimelineEvent> takeTimelineEvents();

    // Without `includeText` the checkpoint's text is left empty: a saver that writes the reply
    // piece by piece reads it through the text accessors below instead of copying it whole.
    TurnCheckpoint checkpoint(const QString& messageID, const QString& threadID,
                              const std::optional<QString>& providerSessionID, const QList<SubagentRecord>& subagents,
                              qint64 recoveryAttempts, bool includeTimeline, bool includeText = true) const;

    // The whole reply (shown and pending) read in pieces. The lineage stays the same while the
    // reply only grows at its end and changes when it is replaced, so a saver that has written
    // the first n units of a lineage only needs textFrom(n). A negative count reads to the end.
    quint64 textLineage() const { return m_textLineage; }
    qsizetype textLength() const { return m_text.size() + m_pendingText.size(); }
    QString textFrom(qsizetype from, qsizetype count = -1) const;

    // A row takes the place of the stored row of its id, keeping the stored timestamp and, when
    // it has none of its own, the stored detail.
    static ActivityTimelineEvent merged(const ActivityTimelineEvent& stored, const ActivityTimelineEvent& incoming);

Q_SIGNALS:
    // Once per applied batch, after the change.
    void changed();

private:
    // Where row i's share of the summary starts, so a change near the end re-joins only the tail.
    struct SummaryMark {
        qsizetype textStart = 0;
        qint64 messagesBefore = 0;
        qint64 actionsBefore = 0;
    };

    // A row's id with its hash: a probe that meets other rows compares hashes and reads their
    // ids, scattered over the heap, only on a match; growing the map rehashes no text.
    struct RowKey {
        QString id;
        size_t hash = 0;
        explicit RowKey(const QString& text) : id(text), hash(qHash(text, QHashSeed::globalSeed())) {}
        bool operator==(const RowKey& other) const { return hash == other.hash && id == other.id; }
        friend size_t qHash(const RowKey& key, size_t = 0) noexcept { return key.hash; }
    };
    using RowIndex = QHash<RowKey, qsizetype>;

    void flush();
    void scheduleEventFlush();
    void flushEvents();
    // Recomputes the message text and counts from row `from` to the end.
    void refreshTimelineSummary(qsizetype from = 0);
    static void rebuildIndex(const QList<ActivityTimelineEvent>& events, RowIndex& index);
    // Applies `event` to `events` by id: merged into the row of its id, else appended. Returns
    // the position it landed at.
    static qsizetype applyByID(QList<ActivityTimelineEvent>& events, RowIndex& index, const ActivityTimelineEvent& event);

    static quint64 newTextLineage();

    Date m_startedAt;
    QString m_text;
    quint64 m_textLineage = newTextLineage();
    bool m_hasFinalResponse = false;
    QString m_status;
    QStringList m_activities;
    QList<ActivityTimelineEvent> m_timelineEvents;
    qint64 m_timelineRevision = 0;
    QString m_timelineMessageText;
    TurnActivityCounts m_timelineCounts;

    QString m_pendingText;
    ScheduledCall m_pendingFlush;
    std::optional<QString> m_pendingStatus;
    QStringList m_pendingActivities;
    QList<ActivityTimelineEvent> m_pendingTimelineEvents;
    RowIndex m_timelineIndex;
    RowIndex m_pendingTimelineIndex;
    ScheduledCall m_pendingEventFlush;
    // A QList: plain marks grow by moving the block, not by copying it into fresh memory.
    QList<SummaryMark> m_summaryMarks;
};
