#pragma once

#include "model/TurnModels.h"

#include <QList>
#include <QString>
#include <optional>
#include <variant>

// A run of two or more consecutive tool events, shown as one collapsible group.
struct ActivityTimelineActionGroup {
    QList<ActivityTimelineEvent> events;

    // "activity-group:" and the first event's id: stable while a live run grows.
    QString id() const;
    // One sentence over the group's actions ("ran 3 commands and edited one file"), written
    // here in French, English or Chinese by the resolved language, not through the tables.
    // `preference`: the "appLanguage" setting; none reads it now.
    QString summary(const std::optional<QString>& preference = std::nullopt) const;

    bool operator==(const ActivityTimelineActionGroup&) const = default;
};

// One entry of a turn's timeline as shown: an event on its own, or a group of actions.
struct ActivityTimelineDisplayItem {
    std::variant<ActivityTimelineEvent, ActivityTimelineActionGroup> value;

    QString id() const;
    const ActivityTimelineEvent* event() const { return std::get_if<ActivityTimelineEvent>(&value); }
    const ActivityTimelineActionGroup* group() const { return std::get_if<ActivityTimelineActionGroup>(&value); }

    // In timeline order; every run of two or more consecutive tool events becomes one group.
    static QList<ActivityTimelineDisplayItem> make(const QList<ActivityTimelineEvent>& events);

    bool operator==(const ActivityTimelineDisplayItem&) const = default;
};
