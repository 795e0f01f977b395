/*
 * Turns a runtime display's changes into the live row's signals and text. Each publication goes to
 * displayPublished, which compares a small snapshot with the last one and stays silent when
 * nothing in it moved; otherwise it announces the content, the timeline if its revision moved, and
 * asks for a scroll. Beside that, tick rewrites the running line and schedules its own next call.
 * Both paths share m_runningLine and emit only when its text differs.
 */
#include "window/transcript/WorkingState.h"

#include "app/ZudevLocalization.h"
#include "runtime/RuntimeDisplay.h"
#include "window/transcript/ActivityTimelineView.h"

#include <QHashFunctions>
#include <algorithm>
#include <cmath>

WorkingState::WorkingState(QObject* parent) : QObject(parent) {}

// Both scheduled calls capture this, so they are cancelled before the members go.
WorkingState::~WorkingState()
{
    m_pendingScroll.cancel();
    m_tick.cancel();
}

QObject* WorkingState::display() const { return m_display; }

// An object that is not a RuntimeDisplay casts to null and clears the row, as null does.
void WorkingState::setDisplay(QObject* display)
{
    auto* runtimeDisplay = qobject_cast<RuntimeDisplay*>(display);
    if (runtimeDisplay == m_display) return;
    disconnect(m_connection);
    m_display = runtimeDisplay;
    // Snapshot the new display now, so its next publication counts as a change only if something
    // moved after this point.
    m_last = watched();
    m_revision = m_display ? m_display->timelineRevision() : -1;
    if (m_display)
        m_connection = connect(m_display, &RuntimeDisplay::changed, this, &WorkingState::displayPublished);
    // With a null display tick returns without scheduling, so this cancel is what ends the
    // previous display's chain of ticks.
    m_tick.cancel();
    tick();
    Q_EMIT displayChanged();
    Q_EMIT contentChanged();
    Q_EMIT timelineChanged();
}

void WorkingState::setAppLanguage(const QString& language)
{
    if (language == m_appLanguage) return;
    m_appLanguage = language;
    Q_EMIT appLanguageChanged();
    // The line holds translated words, so it is rebuilt now; the cancel keeps a second chain of
    // ticks from starting beside the new one.
    m_tick.cancel();
    tick();
}

std::optional<QString> WorkingState::preference() const
{
    return m_appLanguage.isEmpty() ? std::nullopt : std::optional<QString>(m_appLanguage);
}

// The text is represented by its lineage and length, which spares comparing a long answer at each
// publication.
WorkingState::Watched WorkingState::watched() const
{
    if (!m_display) return {};
    return {m_display->textLineage(), m_display->text().size(), m_display->status(),
            m_display->timelineEvents().size(), m_display->timelineRevision(), m_display->hasFinalResponse()};
}

void WorkingState::displayPublished()
{
    const Watched now = watched();
    if (now == m_last) return;
    m_last = now;
    Q_EMIT contentChanged();
    // Text may stream in many pieces under one revision; keeping this signal apart spares readers
    // from fetching the event list each time.
    if (now.revision != m_revision) {
        m_revision = now.revision;
        Q_EMIT timelineChanged();
    }
    // The counts in the running line are the display's, so the line follows them at once.
    if (m_display) {
        const QString line = runningLine(m_display->startedAt(), Clock::shared().now(), m_display->timelineCounts(),
                                         preference());
        if (line != m_runningLine) {
            m_runningLine = line;
            Q_EMIT runningLineChanged();
        }
    }
    requestScroll();
}

void WorkingState::tick()
{
    if (!m_display) {
        if (!m_runningLine.isEmpty()) {
            m_runningLine.clear();
            Q_EMIT runningLineChanged();
        }
        return;
    }
    const Date now = Clock::shared().now();
    const QString line = runningLine(m_display->startedAt(), now, m_display->timelineCounts(), preference());
    if (line != m_runningLine) {
        m_runningLine = line;
        Q_EMIT runningLineChanged();
    }
    // Ticks fall on whole seconds from the turn's start.
    const double elapsed = now.secondsSince1970 - m_display->startedAt().secondsSince1970;
    // At 12.3 s elapsed the wait is 0.7 s, landing on 13. A start 0.4 s in the future waits 0.4 s,
    // and one 5 s ahead is looked at again after 1 s. The 0.01 s floor below prevents a near-zero
    // wait at a boundary.
    const double untilNext = elapsed < 0 ? std::min(1.0, -elapsed) : 1.0 - std::fmod(elapsed, 1.0);
    m_tick = Clock::shared().after(std::max(0.01, untilNext), this, [this] { tick(); });
}

QString WorkingState::runningLine(Date startedAt, Date now, const TurnActivityCounts& counts,
                                  const std::optional<QString>& preference)
{
    const double elapsed = now.secondsSince1970 - startedAt.secondsSince1970;
    // Part seconds are dropped, so 59.9 shows 59; a start later than now shows 0.
    const qint64 seconds = elapsed > 0 ? qint64(elapsed) : 0;
    QString line = ZudevLocalization::format(QStringLiteral("En cours depuis %@"),
                                              {ZudevLocalization::executionDuration(seconds, preference)}, preference);
    if (const auto summary = ZudevLocalization::activityCountSummary(counts, preference))
        line += QStringLiteral(" · ") + *summary;
    return line;
}

QString WorkingState::activityMode() const
{
    if (!m_display) return QStringLiteral("status");
    // A final response wins even when there are timeline events.
    if (m_display->hasFinalResponse()) return QStringLiteral("final");
    if (!m_display->timelineEvents().isEmpty()) return QStringLiteral("timeline");
    return QStringLiteral("status");
}

QString WorkingState::status() const { return m_display ? m_display->status() : QString(); }

QString WorkingState::activityLabel() const
{
    return ZudevLocalization::string(QStringLiteral("Activité"), preference());
}

QString WorkingState::streamedTextNotAlreadyInTimeline(const QString& text, const QString& timelineMessageText)
{
    if (!timelineMessageText.isEmpty() && text.startsWith(timelineMessageText))
        return text.mid(timelineMessageText.size());
    return text;
}

qsizetype WorkingState::remainderStart() const
{
    if (!m_display) return 0;
    const QString& inTimeline = m_display->timelineMessageText();
    if (inTimeline.isEmpty()) return 0;
    const quint64 lineage = m_display->textLineage();
    const qint64 revision = m_display->timelineRevision();
    if (m_knownStart && m_knownStart->lineage == lineage && m_knownStart->revision == revision)
        return m_knownStart->start;
    const QString& text = m_display->text();
    const qsizetype start = text.startsWith(inTimeline) ? inTimeline.size() : 0;
    // A text still shorter than the timeline's message is not remembered: "Hel" does not begin
    // with "Hello" yet, but may once more arrives.
    if (text.size() >= inTimeline.size()) m_knownStart = KnownStart{lineage, revision, start};
    return start;
}

QString WorkingState::remainder() const
{
    if (!m_display) return QString();
    return m_display->text().mid(remainderStart());
}

bool WorkingState::hasRemainder() const { return remainderLength() > 0; }

// The start is part of the key, so when the timeline takes in more of the text the key changes and
// a reader knows to begin again instead of appending.
quint64 WorkingState::remainderKey() const
{
    if (!m_display) return 0;
    // Never 0: that is no text.
    return qHashMulti(0, m_display->textLineage(), remainderStart()) | 1;
}

qsizetype WorkingState::remainderLength() const
{
    return m_display ? m_display->text().size() - remainderStart() : 0;
}

QStringView WorkingState::remainderView() const
{
    if (!m_display) return {};
    return QStringView(m_display->text()).mid(remainderStart());
}

QVariant WorkingState::timelineEvents() const
{
    return QVariant::fromValue(m_display ? m_display->timelineEvents() : QList<ActivityTimelineEvent>());
}

// The first request passes at once, since m_lastScrollAt starts far in the past. After a scroll at
// 10.00, a request at 10.05 schedules one call for about 10.20, and requests until then are
// absorbed by it.
void WorkingState::requestScroll()
{
    Clock& clock = Clock::shared();
    const double now = clock.monotonic();
    const double remaining = scrollInterval - (now - m_lastScrollAt);
    if (remaining <= 0) {
        // A late pending call is dropped, as this scroll already answers it.
        m_pendingScroll.cancel();
        m_pendingScroll = {};
        m_lastScrollAt = now;
        Q_EMIT update();
        return;
    }
    if (m_pendingScroll.isPending()) return;
    const double delay = std::floor(remaining * 1000) / 1000;
    m_pendingScroll = clock.after(delay, this, [this] {
        // Both fields are set before the signal, so a listener that requests another scroll from
        // it is throttled normally.
        m_pendingScroll = {};
        m_lastScrollAt = Clock::shared().monotonic();
        Q_EMIT update();
    });
}
