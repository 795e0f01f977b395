#pragma once

#include "model/AccountModels.h"
#include "model/ChatModels.h"
#include "model/RawText.h"
#include "platform/Date.h"
#include "platform/ProcessIdentity.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One row of a turn's activity timeline; successive states of one row share its id.
struct ActivityTimelineEvent {
    enum class Kind { message, reasoning, tool };

    QString id;
    Kind kind = Kind::message;
    QString title;
    std::optional<QString> detail;
    std::optional<QString> symbolName;
    Date timestamp;
    bool isComplete = false;
    std::optional<bool> succeeded;

    bool operator==(const ActivityTimelineEvent&) const = default;
};
// Nothing in it points into itself: a growing list of rows moves its block in one piece instead
// of copying every row into fresh memory.
Q_DECLARE_TYPEINFO(ActivityTimelineEvent, Q_RELOCATABLE_TYPE);

QString rawText(ActivityTimelineEvent::Kind kind);

// The most of a timeline row's detail that is kept and shown: the agents' own rule for their rows
// (12000 characters, then "…") and 400 lines, so that laying a row out never grows with what an
// agent printed or answered. The whole text of an answer stays in its body.
inline constexpr qsizetype timelineDetailCharacters = 12000;
inline constexpr qsizetype timelineDetailLines = 400;
QString boundedTimelineDetail(const QString& detail);
std::optional<QString> boundedTimelineDetail(const std::optional<QString>& detail);
template <>
std::optional<ActivityTimelineEvent::Kind> fromRawText<ActivityTimelineEvent::Kind>(QStringView text);

enum class SubagentStatus { running, completed, failed };

QString rawText(SubagentStatus status);
template <>
std::optional<SubagentStatus> fromRawText<SubagentStatus>(QStringView text);

// What a runtime reports about one sub-agent; never stored as such.
struct SubagentUpdate {
    QString id;
    std::optional<QString> name;
    SubagentStatus status = SubagentStatus::running;
    Provider provider = Provider::ravev;

    bool operator==(const SubagentUpdate&) const = default;
};

// A sub-agent as the turn engine keeps it.
struct SubagentRecord {
    QString id;
    QString name;
    SubagentStatus status = SubagentStatus::running;
    Provider provider = Provider::ravev;
    Date updatedAt;

    bool operator==(const SubagentRecord&) const = default;
};

// The saved state of a running turn, from which an interrupted turn is finished or resumed.
struct TurnCheckpoint {
    QString messageID;
    QString threadID;
    std::optional<QString> providerSessionID;
    std::optional<qint64> remoteOffset;
    std::optional<QString> baselineGitTree;
    std::optional<QString> providerFinalCandidate;
    Date startedAt;
    Date updatedAt;
    QString text;
    QString status;
    QStringList activities;
    QList<ActivityTimelineEvent> timelineEvents;
    QList<SubagentRecord> subagents;
    qint64 recoveryAttempts = 0;
    std::optional<Date> providerCompletedAt;
    std::optional<bool> providerSucceeded;
    std::optional<QString> providerError;
    std::optional<bool> finalResponseReceived;
    bool isScheduledGoal = false;
    std::optional<ImageGenerationRequest> imageRequest;
    // The turn's agent on this machine, which outlives the application's quit or kill.
    std::optional<ProcessIdentity> agentProcess;

    bool operator==(const TurnCheckpoint&) const = default;
};

// One file a turn changed; additions and deletions are absent for binary files.
struct TurnFileChange {
    QString path;
    QString status;
    std::optional<qint64> additions;
    std::optional<qint64> deletions;

    bool operator==(const TurnFileChange&) const = default;
};

// The record of a finished turn. Absent optionals mean unknown, not zero or empty.
struct TurnChanges {
    QString messageID;
    QString threadID;
    QList<TurnFileChange> files;
    Date capturedAt;
    std::optional<QString> beforeTree;
    std::optional<QString> afterTree;
    std::optional<QString> error;
    std::optional<QStringList> activities;
    std::optional<QList<ActivityTimelineEvent>> timelineEvents;
    std::optional<QList<SubagentRecord>> subagents;
    std::optional<qint64> executionDurationSeconds;
    std::optional<qint64> intermediateEventCount;
    std::optional<qint64> intermediateMessageCount;
    std::optional<qint64> intermediateActionCount;
    std::optional<ImageGenerationRequest> imageRequest;

    // Totals over files; a file without counts adds nothing.
    qint64 additions() const;
    qint64 deletions() const;

    bool operator==(const TurnChanges&) const = default;
};

struct TurnActivityCounts {
    qint64 messages = 0;
    qint64 actions = 0;

    // Counts the first event of each id only: later states of a row do not count again.
    static TurnActivityCounts from(const QList<ActivityTimelineEvent>& events);
    // For records that carry only activity lines: reasoning lines are messages, the rest actions.
    static TurnActivityCounts from(const std::optional<QStringList>& activities);

    bool operator==(const TurnActivityCounts&) const = default;
};
