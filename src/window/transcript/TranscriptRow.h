#pragma once

#include "model/Models.h"
#include "window/transcript/ActivityTimelineGrouping.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <optional>

class AppModel;

// One row of the transcript. Its id keys the list, so the view keeps its place while rows come
// and go; the live row of a running turn and the finished turn's activity header share theirs.
struct TranscriptRow {
    enum class Kind { date, message, liveActivity, activityHeader, activityItem, changes };

    Kind kind = Kind::date;
    // date: the id and time of the day's first message, and whether the hairline shows.
    QString dateID;
    Date date;
    bool showsLine = false;
    // message
    ChatMessage message;
    // liveActivity, activityItem: the turn's user message id
    QString messageID;
    // activityHeader, changes
    TurnChanges changes;
    // activityItem
    std::optional<ActivityTimelineDisplayItem> item;

    QString id() const;

    // The rows of the loaded messages (oldest first) with the placed records, the day starts,
    // the expanded turns and the running turn's user message.
    static QList<TranscriptRow> make(const QList<ChatMessage>& messages, const QHash<QString, TurnChanges>& summaries,
                                     const QSet<QString>& dateSectionIDs, bool hasOlderMessages,
                                     const QSet<QString>& expandedActivitySection,
                                     const std::optional<QString>& liveMessageID);

    bool operator==(const TranscriptRow&) const = default;

private:
    static void appendActivity(const TurnChanges& changes, const QSet<QString>& expandedActivityIDs,
                               QList<TranscriptRow>& rows);
};

// The two tables the rows are made from, derived once per change of the messages or records.
struct TranscriptPresentation {
    // Message id → the record shown at that message.
    QHash<QString, TurnChanges> turnSummaries;
    QSet<QString> dateSectionIDs;

    bool operator==(const TranscriptPresentation&) const = default;
};

// Follows the model's messages and turn records and keeps their presentation. Holds the model
// weakly. Main thread.
class TranscriptPresentationStore : public QObject {
    Q_OBJECT

public:
    explicit TranscriptPresentationStore(QObject* parent = nullptr);

    const TranscriptPresentation& current() const { return m_current; }
    // Subscribes to the model; the same model again does nothing, another replaces it.
    void observe(AppModel* model);
    AppModel* observedModel() const;
    // Day starts are taken in this zone; the system's own zone (read at each update) by default.
    void setTimeZone(const std::optional<QTimeZone>& zone);

Q_SIGNALS:
    void currentChanged();

private:
    void update();

    TranscriptPresentation m_current;
    QPointer<AppModel> m_observedModel;
    QList<QMetaObject::Connection> m_subscription;
    std::optional<QTimeZone> m_timeZone;
};
