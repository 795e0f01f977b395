/*
 * Turns messages and their turn summaries into the flat list of rows a transcript shows, and keeps
 * the derived data for those rows current. The store listens to one model and, on each change of
 * messages or turn changes, recomputes summary placements and day openings together, then signals.
 * TranscriptRow::make() takes such data as arguments and holds no state, so the same input gives
 * the same rows.
 */
#include "window/transcript/TranscriptRow.h"

#include "app/PostRunActivityDisclosure.h"
#include "state/AppModel.h"
#include "window/transcript/TranscriptDateDivider.h"
#include "window/transcript/TurnSummaryCard.h"

QString TranscriptRow::id() const
{
    switch (kind) {
    case Kind::date:
        return QStringLiteral("date:") + dateID;
    case Kind::message:
        return QStringLiteral("message:") + message.id;
    case Kind::liveActivity:
        // Same prefix as the recorded header below, so when a record for this message replaces the
        // live row, the row keeps its identity.
        return QStringLiteral("activity-header:") + messageID;
    case Kind::activityHeader:
        return QStringLiteral("activity-header:") + changes.messageID;
    case Kind::activityItem:
        // Both parts are needed: the message ID keeps items of different turns apart.
        return QStringLiteral("activity:") + messageID + u':' + (item ? item->id() : QString());
    case Kind::changes:
        return QStringLiteral("changes:") + changes.messageID;
    }
    return QString();
}

// Appends the header in any case and the timeline items only when the turn is expanded, so a
// collapsed turn costs one row and its events are never converted.
void TranscriptRow::appendActivity(const TurnChanges& changes, const QSet<QString>& expandedActivityIDs,
                                   QList<TranscriptRow>& rows)
{
    TranscriptRow header;
    header.kind = Kind::activityHeader;
    header.changes = changes;
    rows.append(header);
    if (!expandedActivityIDs.contains(changes.messageID)) return;
    for (const ActivityTimelineDisplayItem& item :
         ActivityTimelineDisplayItem::make(PostRunActivityDisclosure::events(changes))) {
        TranscriptRow row;
        row.kind = Kind::activityItem;
        row.messageID = changes.messageID;
        row.item = item;
        rows.append(row);
    }
}

// For each message the order is date, activity, message, changes, except that a user message comes
// before its activity. An expanded assistant turn with two items and changed files thus gives
// header, item, item, message, changes.
QList<TranscriptRow> TranscriptRow::make(const QList<ChatMessage>& messages, const QHash<QString, TurnChanges>& summaries,
                                         const QSet<QString>& dateSectionIDs, bool hasOlderMessages,
                                         const QSet<QString>& expandedActivitySection,
                                         const std::optional<QString>& liveMessageID)
{
    QList<TranscriptRow> rows;
    if (messages.isEmpty()) return rows;
    // An estimate only; expanded activity can take the list past it.
    rows.reserve(messages.size() * 3);
    bool liveTurnLacksRecord = true;
    if (liveMessageID) {
        for (const TurnChanges& summary : summaries) {
            // Compares the ID inside the record, not the hash key, because a summary may be placed
            // under another message than the one it names. The live row then stays away although
            // the user message has no summary of its own.
            if (summary.messageID == *liveMessageID) {
                liveTurnLacksRecord = false;
                break;
            }
        }
    }
    for (qsizetype index = 0; index < messages.size(); ++index) {
        const ChatMessage& message = messages[index];
        // The first loaded message gets a date even when it is not in the set.
        if (index == 0 || dateSectionIDs.contains(message.id)) {
            TranscriptRow date;
            date.kind = Kind::date;
            date.dateID = message.id;
            date.date = message.createdAt;
            // Only the topmost date can lack its line, and only while older messages remain to be
            // loaded above it.
            date.showsLine = index != 0 || !hasOlderMessages;
            rows.append(date);
        }
        const auto found = summaries.constFind(message.id);
        const TurnChanges* summary = found != summaries.constEnd() ? &*found : nullptr;
        const bool user = message.role == QLatin1String("user");
        if (message.role == QLatin1String("assistant") && summary)
            appendActivity(*summary, expandedActivitySection, rows);
        TranscriptRow row;
        row.kind = Kind::message;
        row.message = message;
        rows.append(row);
        if (user) {
            if (summary) {
                // An empty liveMessageID equals no ID, so no live row appears without a live turn.
                appendActivity(*summary, expandedActivitySection, rows);
            } else if (liveMessageID == message.id && liveTurnLacksRecord) {
                TranscriptRow live;
                live.kind = Kind::liveActivity;
                live.messageID = message.id;
                rows.append(live);
            }
        }
        // Applies to either role; a summary without files still has its activity header but no
        // changes row.
        if (summary && !summary->files.isEmpty()) {
            TranscriptRow changes;
            changes.kind = Kind::changes;
            changes.changes = *summary;
            rows.append(changes);
        }
    }
    return rows;
}

TranscriptPresentationStore::TranscriptPresentationStore(QObject* parent) : QObject(parent) {}

AppModel* TranscriptPresentationStore::observedModel() const { return m_observedModel; }

// Moves the subscription to another model. Repeating the current one does nothing, so connections
// never double. Null ends the updates but leaves the last presentation in place.
void TranscriptPresentationStore::observe(AppModel* model)
{
    if (m_observedModel == model) return;
    for (const auto& connection : std::as_const(m_subscription)) disconnect(connection);
    m_subscription.clear();
    m_observedModel = model;
    if (!model) return;
    m_subscription.append(connect(model, &AppModel::messagesChanged, this, &TranscriptPresentationStore::update));
    m_subscription.append(
        connect(model, &AppModel::turnChangesByMessageChanged, this, &TranscriptPresentationStore::update));
    // The new model may already hold messages, and its signals announce only later changes.
    update();
}

// No value means the system's zone, which update() looks up afresh each time. Day openings depend
// on the zone, so they are recomputed right away.
void TranscriptPresentationStore::setTimeZone(const std::optional<QTimeZone>& zone)
{
    m_timeZone = zone;
    update();
}

void TranscriptPresentationStore::update()
{
    if (!m_observedModel) return;
    const QList<ChatMessage>& messages = m_observedModel->messages();
    TranscriptPresentation presentation;
    presentation.turnSummaries =
        TranscriptTurnSummaries::placements(messages, m_observedModel->turnChangesByMessage());
    presentation.dateSectionIDs =
        TranscriptDateSections::startingMessageIDs(messages, m_timeZone.value_or(QTimeZone::systemTimeZone()));
    // Replaced whole and before the signal, so listeners read summaries and day openings that
    // belong to the same messages.
    m_current = std::move(presentation);
    Q_EMIT currentChanged();
}
