#include "runtime/RuntimeDisplay.h"

#include "platform/Graphemes.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace {
bool isMessage(const ActivityTimelineEvent& event) { return event.kind == ActivityTimelineEvent::Kind::message; }

QStringList lastActivities(QStringList lines)
{
    if (lines.size() > RuntimeDisplay::maximumActivities)
        lines.remove(0, lines.size() - RuntimeDisplay::maximumActivities);
    return lines;
}
} // namespace

RuntimeDisplay::RuntimeDisplay(const std::optional<TurnCheckpoint>& checkpoint, QObject* parent)
    : QObject(parent), m_startedAt(Date::now()), m_status(QStringLiteral("Prépare la requête…"))
{
    if (!checkpoint) return;
    m_startedAt = checkpoint->startedAt;
    m_text = checkpoint->text;
    m_hasFinalResponse = checkpoint->finalResponseReceived.value_or(false);
    m_status = checkpoint->status;
    m_activities = checkpoint->activities;
    // A stored timeline should hold each id once; should it not, later states merge into the
    // first row of their id so the position map stays exact.
    for (const ActivityTimelineEvent& event : checkpoint->timelineEvents)
        applyByID(m_timelineEvents, m_timelineIndex, event);
    refreshTimelineSummary();
}

RuntimeDisplay::~RuntimeDisplay()
{
    m_pendingFlush.cancel();
    m_pendingEventFlush.cancel();
}

ActivityTimelineEvent RuntimeDisplay::merged(const ActivityTimelineEvent& stored, const ActivityTimelineEvent& incoming)
{
    ActivityTimelineEvent result = incoming;
    result.timestamp = stored.timestamp;
    if (!result.detail) result.detail = stored.detail;
    return result;
}

void RuntimeDisplay::append(const QString& text)
{
    if (text.isEmpty()) return;
    m_pendingText += text;
    if (m_pendingFlush.isPending()) return;
    m_pendingFlush = Clock::shared().after(batchDelay, this, [this] { flush(); });
}

void RuntimeDisplay::flush()
{
    m_pendingFlush = ScheduledCall();
    if (m_pendingText.isEmpty()) return;
    m_text += m_pendingText;
    m_pendingText.clear();
    emit changed();
}

void RuntimeDisplay::setStatus(const QString& status)
{
    if (status == m_pendingStatus.value_or(m_status)) return;
    m_pendingStatus = status;
    scheduleEventFlush();
}

void RuntimeDisplay::addActivity(const QString& line)
{
    setStatus(line);
    const QStringList& recent = m_pendingActivities.isEmpty() ? m_activities : m_pendingActivities;
    if (!recent.isEmpty() && recent.last() == line) return;
    m_pendingActivities.append(line);
    scheduleEventFlush();
}

void RuntimeDisplay::addTimelineEvent(const ActivityTimelineEvent& event)
{
    applyByID(m_pendingTimelineEvents, m_pendingTimelineIndex, event);
    scheduleEventFlush();
}

void RuntimeDisplay::scheduleEventFlush()
{
    if (m_pendingEventFlush.isPending()) return;
    m_pendingEventFlush = Clock::shared().after(batchDelay, this, [this] { flushEvents(); });
}

void RuntimeDisplay::flushEvents()
{
    m_pendingEventFlush = ScheduledCall();
    bool didChange = false;
    if (m_pendingStatus && *m_pendingStatus != m_status) {
        m_status = *m_pendingStatus;
        didChange = true;
    } else if (!m_pendingActivities.isEmpty() || !m_pendingTimelineEvents.isEmpty()) {
        didChange = true;
    }
    m_pendingStatus.reset();

    if (!m_pendingActivities.isEmpty()) {
        m_activities = lastActivities(m_activities + m_pendingActivities);
        m_pendingActivities.clear();
    }

    if (!m_pendingTimelineEvents.isEmpty()) {
        qsizetype firstChanged = m_timelineEvents.size();
        for (const ActivityTimelineEvent& event : std::as_const(m_pendingTimelineEvents))
            firstChanged = std::min(firstChanged, applyByID(m_timelineEvents, m_timelineIndex, event));
        // Emptied entry by entry: the map keeps its room for the next batch instead of being
        // freed and grown again a few times a second.
        for (const ActivityTimelineEvent& event : std::as_const(m_pendingTimelineEvents))
            m_pendingTimelineIndex.remove(RowKey(event.id));
        m_pendingTimelineEvents.clear();
        ++m_timelineRevision;
        refreshTimelineSummary(firstChanged);
    }
    if (didChange) emit changed();
}

void RuntimeDisplay::refreshTimelineSummary(qsizetype from)
{
    from = std::min(from, qsizetype(m_summaryMarks.size()));
    SummaryMark mark;
    if (from < qsizetype(m_summaryMarks.size())) mark = m_summaryMarks[from];
    else if (from > 0) mark = {m_timelineMessageText.size(), m_timelineCounts.messages, m_timelineCounts.actions};
    m_summaryMarks.resize(from);
    m_timelineMessageText.truncate(mark.textStart);
    m_timelineCounts = {mark.messagesBefore, mark.actionsBefore};
    for (qsizetype i = from; i < m_timelineEvents.size(); ++i) {
        const ActivityTimelineEvent& event = m_timelineEvents[i];
        m_summaryMarks.push_back({m_timelineMessageText.size(), m_timelineCounts.messages, m_timelineCounts.actions});
        if (isMessage(event)) m_timelineMessageText += event.detail.value_or(event.title);
        if (event.kind == ActivityTimelineEvent::Kind::tool)
            ++m_timelineCounts.actions;
        else
            ++m_timelineCounts.messages;
    }
}

void RuntimeDisplay::rebuildIndex(const QList<ActivityTimelineEvent>& events, RowIndex& index)
{
    index.clear();
    for (qsizetype i = 0; i < events.size(); ++i) index.insert(RowKey(events[i].id), i);
}

qsizetype RuntimeDisplay::applyByID(QList<ActivityTimelineEvent>& events, RowIndex& index,
                                    const ActivityTimelineEvent& event)
{
    // A streaming row sends state after state of the newest row: that one needs no look-up in a
    // map that grows with the turn.
    if (!events.isEmpty() && events.constLast().id == event.id) {
        events.last() = RuntimeDisplay::merged(events.constLast(), event);
        return events.size() - 1;
    }
    // One walk of the map either finds the row or makes room for the new one.
    const qsizetype known = index.size();
    qsizetype& position = index[RowKey(event.id)];
    if (index.size() == known) {
        events[position] = RuntimeDisplay::merged(events[position], event);
        return position;
    }
    position = events.size();
    events.append(event);
    return position;
}

namespace {
// Runtimes title a message row with the first 240 characters of its text's first line. Only the
// start of that line is read, from a prefix that grows until the cut is known: a long answer is
// neither split into lines nor copied.
QString firstLineTitle(QStringView text)
{
    constexpr qsizetype limit = 240;
    const QStringView trimmed = text.trimmed();
    const QStringView line = trimmed.left(trimmed.indexOf(u'\n'));
    for (qsizetype length = 4 * limit + 16;; length *= 2) {
        const QStringView prefix = line.left(length);
        bool truncated = false;
        QString title = characterPrefix(prefix.toString(), limit, &truncated);
        // A cut two units before the prefix's end is final: a boundary depends only on the text
        // before it and on the one character after it.
        if (prefix.size() == line.size() || (truncated && title.size() < prefix.size() - 2)) return title;
    }
}
} // namespace

void RuntimeDisplay::setFinal(const QString& text)
{
    m_pendingFlush.cancel();
    m_pendingFlush = ScheduledCall();
    const QString pending = std::exchange(m_pendingText, QString());

    bool didChange = false;
    if (text != m_text || !m_hasFinalResponse) {
        // A final text that only carries the streamed reply further keeps its lineage: the
        // part already saved is not written again.
        const bool carriesOn = text.size() >= m_text.size() + pending.size() && text.startsWith(m_text) &&
                               QStringView(text).mid(m_text.size()).startsWith(pending);
        if (!carriesOn) m_textLineage = newTextLineage();
        m_text = text;
        m_hasFinalResponse = true;
        didChange = true;
    }

    // Runtimes title a message row with the first line of its text, cut the same way.
    const QString key = firstLineTitle(text);
    const auto matches = [&](const ActivityTimelineEvent& event) { return isMessage(event) && event.title == key; };

    bool removedFromPending = false;
    for (qsizetype i = m_pendingTimelineEvents.size() - 1; i >= 0; --i) {
        if (!matches(m_pendingTimelineEvents[i])) continue;
        m_pendingTimelineEvents.removeAt(i);
        rebuildIndex(m_pendingTimelineEvents, m_pendingTimelineIndex);
        removedFromPending = true;
        break;
    }
    if (!removedFromPending) {
        for (qsizetype i = m_timelineEvents.size() - 1; i >= 0; --i) {
            if (!matches(m_timelineEvents[i])) continue;
            m_timelineEvents.removeAt(i);
            ++m_timelineRevision;
            rebuildIndex(m_timelineEvents, m_timelineIndex);
            refreshTimelineSummary(i);
            didChange = true;
            break;
        }
    }
    if (didChange) emit changed();
}

QString RuntimeDisplay::takeText()
{
    m_pendingFlush.cancel();
    m_pendingFlush = ScheduledCall();
    // Appended in place: joining into a new string would copy the whole reply.
    m_text += std::exchange(m_pendingText, QString());
    return m_text;
}

QStringList RuntimeDisplay::takeActivities()
{
    m_pendingEventFlush.cancel();
    flushEvents();
    return m_activities;
}

QList<ActivityTimelineEvent> RuntimeDisplay::takeTimelineEvents()
{
    m_pendingEventFlush.cancel();
    flushEvents();
    return m_timelineEvents;
}

quint64 RuntimeDisplay::newTextLineage()
{
    static std::atomic<quint64> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

QString RuntimeDisplay::textFrom(qsizetype from, qsizetype count) const
{
    from = std::clamp<qsizetype>(from, 0, textLength());
    const qsizetype end = count < 0 ? textLength() : std::min(textLength(), from + count);
    if (from >= m_text.size()) return m_pendingText.mid(from - m_text.size(), end - from);
    if (end <= m_text.size()) return m_text.mid(from, end - from);
    QString result;
    result.reserve(end - from);
    result.append(QStringView(m_text).mid(from)).append(QStringView(m_pendingText).left(end - m_text.size()));
    return result;
}

TurnCheckpoint RuntimeDisplay::checkpoint(const QString& messageID, const QString& threadID,
                                          const std::optional<QString>& providerSessionID,
                                          const QList<SubagentRecord>& subagents, qint64 recoveryAttempts,
                                          bool includeTimeline, bool includeText) const
{
    TurnCheckpoint result;
    result.messageID = messageID;
    result.threadID = threadID;
    result.providerSessionID = providerSessionID;
    result.subagents = subagents;
    result.recoveryAttempts = recoveryAttempts;
    result.startedAt = m_startedAt;
    result.updatedAt = Date::now();
    // Shared, not copied, when nothing is pending: a long answer is saved often.
    if (includeText) result.text = m_pendingText.isEmpty() ? m_text : m_text + m_pendingText;
    result.status = m_pendingStatus.value_or(m_status);
    result.activities = lastActivities(m_activities + m_pendingActivities);
    if (includeTimeline) {
        QList<ActivityTimelineEvent> events = m_timelineEvents;
        RowIndex index = m_timelineIndex;
        for (const ActivityTimelineEvent& event : m_pendingTimelineEvents) applyByID(events, index, event);
        result.timelineEvents = events;
    }
    result.finalResponseReceived = m_hasFinalResponse;
    return result;
}
