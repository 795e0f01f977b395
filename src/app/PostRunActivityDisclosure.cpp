/*
 * Turns the record of a finished turn into the steps and the summary line shown under it, and
 * holds that record for QML. The static functions compute from the record they are given; the
 * state object stores a record and a language, calls them, and emits one shared signal when either
 * input changes. Both steps and counts prefer what the record stores and fall back to its activity
 * texts.
 */
#include "app/PostRunActivityDisclosure.h"

#include "app/ZudevLocalization.h"
#include "model/PostRunActivityEntry.h"

namespace {
QString symbolName(PostRunActivityEntry::Kind kind)
{
    using Kind = PostRunActivityEntry::Kind;
    switch (kind) {
    case Kind::reasoning: return QStringLiteral("sparkle");
    case Kind::command: return QStringLiteral("terminal");
    case Kind::files: return QStringLiteral("doc.text");
    case Kind::search: return QStringLiteral("magnifyingglass");
    case Kind::tool: return QStringLiteral("square.stack.3d.up");
    case Kind::other: return QStringLiteral("circle.dotted");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new kind is left out.
    return QStringLiteral("circle.dotted");
}
} // namespace

QList<ActivityTimelineEvent> PostRunActivityDisclosure::events(const TurnChanges& changes)
{
    // An empty stored timeline counts as none here, and the steps are then built from the activity
    // texts.
    if (changes.timelineEvents && !changes.timelineEvents->isEmpty()) return *changes.timelineEvents;
    QList<ActivityTimelineEvent> events;
    for (const PostRunActivityEntry& entry : PostRunActivityEntry::from(changes.activities)) {
        ActivityTimelineEvent event;
        // The message's ID keeps steps of different records apart, the entry's those within one:
        // entry 2 of message M becomes "legacy-M-2".
        event.id = QStringLiteral("legacy-%1-%2").arg(changes.messageID).arg(entry.id);
        // Only reasoning keeps its kind; commands, files, searches and the rest become tool steps,
        // told apart by their symbol.
        event.kind = entry.kind == PostRunActivityEntry::Kind::reasoning ? ActivityTimelineEvent::Kind::reasoning
                                                                          : ActivityTimelineEvent::Kind::tool;
        event.title = entry.text;
        event.symbolName = symbolName(entry.kind);
        event.timestamp = changes.capturedAt;
        event.isComplete = true;
        events.append(event);
    }
    return events;
}

QString PostRunActivityDisclosure::summary(const TurnChanges& changes, const std::optional<QString>& preference)
{
    const QString duration =
        changes.executionDurationSeconds
            ? ZudevLocalization::format(QStringLiteral("Durée d’exécution : %@"),
                                        {ZudevLocalization::executionDuration(*changes.executionDurationSeconds,
                                                                              preference)},
                                        preference)
            : ZudevLocalization::string(QStringLiteral("Activité"), preference);
    // Stored counts are used only when both are present; one alone is ignored and both are counted
    // from the timeline, or from the activity texts when there is no timeline.
    TurnActivityCounts counts;
    if (changes.intermediateMessageCount && changes.intermediateActionCount)
        counts = {*changes.intermediateMessageCount, *changes.intermediateActionCount};
    else if (changes.timelineEvents)
        counts = TurnActivityCounts::from(*changes.timelineEvents);
    else
        counts = TurnActivityCounts::from(changes.activities);
    const std::optional<QString> countsPart = ZudevLocalization::activityCountSummary(counts, preference);
    return countsPart ? duration + QStringLiteral(" · ") + *countsPart : duration;
}

PostRunActivityDisclosureState::PostRunActivityDisclosureState(QObject* parent) : QObject(parent) {}

void PostRunActivityDisclosureState::setChanges(const QVariant& changes)
{
    // A variant that holds no TurnChanges gives a default one, which replaces the record shown
    // before.
    setChanges(changes.value<TurnChanges>());
}

void PostRunActivityDisclosureState::setChanges(const TurnChanges& changes)
{
    if (changes == m_changes) return;
    m_changes = changes;
    // Worked out once per record, since events() may build the whole list; hidden() and
    // hasEvents() read the stored result.
    m_hasEvents = !PostRunActivityDisclosure::events(m_changes).isEmpty();
    Q_EMIT changed();
}

void PostRunActivityDisclosureState::setAppLanguage(const QString& language)
{
    if (language == m_appLanguage) return;
    m_appLanguage = language;
    Q_EMIT changed();
}

std::optional<QString> PostRunActivityDisclosureState::preference() const
{
    // An empty language means that none was handed over, and the setting is then read instead.
    if (m_appLanguage.isEmpty()) return std::nullopt;
    return m_appLanguage;
}

QString PostRunActivityDisclosureState::summary() const
{
    return PostRunActivityDisclosure::summary(m_changes, preference());
}

QString PostRunActivityDisclosureState::accessibilityValue(bool expanded) const
{
    return ZudevLocalization::string(expanded ? QStringLiteral("Développé") : QStringLiteral("Réduit"), preference());
}
