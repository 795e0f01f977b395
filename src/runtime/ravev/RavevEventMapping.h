#pragma once

#include "model/TurnModels.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// The Ravev agent's item events ("item.started", "item.updated", "item.completed") as timeline
// rows, activity lines and sub-agent updates. Pure: safe on any thread.

// One timeline row for the item, or none; ids are "ravev:" + namespace + ":" + item id.
std::optional<ActivityTimelineEvent> ravevTimelineEvent(const QJsonObject& item, const QString& eventType,
                                                        const std::optional<QString>& itemNamespace);

// One short activity line for the item, or none.
std::optional<QString> ravevActivity(const QJsonObject& item, const QString& eventType);

// The sub-agents a collaboration item of the whole event names.
QList<SubagentUpdate> ravevSubagentUpdates(const QJsonObject& event);

// The first non-empty line of a sub-agent's prompt, trimmed, at most 64 characters.
std::optional<QString> subagentLabel(const std::optional<QString>& prompt);

// The title of a timeline row made from an agent's text (a message, a reasoning, a tool's
// name): the first non-empty line, at most timelineTitleLimit characters.
inline constexpr int timelineTitleLimit = 240;
QString timelineTitle(const QString& text);
// The detail of a message or reasoning row: the bounded text when it is long or has several lines.
std::optional<QString> timelineMessageDetail(const QString& boundedText);
